import { useEffect, useState } from "react";
import { invoke } from "../../lib/shell";
import { useSettingsStore } from "../../stores/settingsStore";
import { useTranslation, type TranslationKey } from "../../i18n";
import { ToggleSwitch } from "./controls";

interface McpStatus {
  enabled: boolean;
  port: number;
}

type Cli = "claude" | "codex" | "gemini";

interface Card {
  cli: Cli;
  label: TranslationKey;
  description: TranslationKey;
  active: TranslationKey;
  path: string;
  status: string;
  set: string;
  failure: string;
}

const CARDS: readonly Card[] = [
  {
    cli: "claude",
    label: "integrations.queenToggle",
    description: "integrations.queenDesc",
    active: "integrations.queenActive",
    path: "/sse",
    status: "get_queen_mcp_status",
    set: "set_queen_mcp",
    failure: "Failed to update Claude MCP:",
  },
  {
    cli: "codex",
    label: "integrations.codexToggle",
    description: "integrations.codexDesc",
    active: "integrations.codexActive",
    path: "/mcp",
    status: "get_codex_mcp_status",
    set: "set_codex_mcp",
    failure: "Failed to update Codex MCP:",
  },
  {
    cli: "gemini",
    label: "integrations.geminiToggle",
    description: "integrations.geminiDesc",
    active: "integrations.geminiActive",
    path: "/sse",
    status: "get_gemini_mcp_status",
    set: "set_gemini_mcp",
    failure: "Failed to update Gemini MCP:",
  },
];

/** The port proposed by "Custom" while no server runs. */
export const DEFAULT_CUSTOM_PORT = 6275;

/** A port typed into the field: the number its leading digits make, when it is 1024 to 65535. */
export function parsePort(text: string): number | null {
  const digits = /^\s*(\d+)/.exec(text);
  if (!digits) return null;
  const port = Number(digits[1]);
  return port >= 1024 && port <= 65535 ? port : null;
}

/** How the server's start went (`get_mcp_server_status`). */
interface ServerStatus {
  port: number;
  requestedPort: number;
  requestedPortInUse: boolean;
  failure: string;
}

/** The MCP server's registration with Claude Code, Codex and Gemini CLI, and the port of the next start. */
export function IntegrationsTab() {
  const { t } = useTranslation();
  const [registered, setRegistered] = useState<Record<Cli, boolean>>({ claude: false, codex: false, gemini: false });
  const [errors, setErrors] = useState<Partial<Record<Cli, string>>>({});
  const [runningPort, setRunningPort] = useState(0);
  const [server, setServer] = useState<ServerStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const queenMcpPort = useSettingsStore((s) => s.queenMcpPort);

  useEffect(() => {
    let alive = true;
    Promise.all(CARDS.map((card) => invoke<McpStatus>(card.status)))
      .then(([claude, codex, gemini]) => {
        if (!alive) return;
        setRegistered({ claude: claude.enabled === true, codex: codex.enabled === true, gemini: gemini.enabled === true });
        setRunningPort(typeof claude.port === "number" ? claude.port : 0);
      })
      .catch(() => undefined)
      .finally(() => alive && setLoading(false));
    invoke<ServerStatus>("get_mcp_server_status").then(
      (status) => alive && setServer(status),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const toggle = (card: Card) => {
    const next = !registered[card.cli];
    invoke(card.set, { enabled: next, port: runningPort }).then(
      () => {
        setRegistered((r) => ({ ...r, [card.cli]: next }));
        setErrors((e) => ({ ...e, [card.cli]: undefined }));
      },
      (e) => {
        console.error(card.failure, e);
        setErrors((all) => ({ ...all, [card.cli]: String(e) }));
      },
    );
  };

  // The server does not run: nothing can be registered, and the tab says why.
  const down = server !== null && server.port === 0;
  const downText = !server
    ? ""
    : server.requestedPortInUse
      ? t("integrations.notRunningInUse", { port: server.requestedPort })
      : server.failure
        ? t("integrations.notRunning", { reason: server.failure })
        : t("integrations.notStarted");
  // The chosen port was taken, so this run listens on a free one.
  const fallbackText =
    server !== null && server.port > 0 && server.requestedPortInUse
      ? t("integrations.portFallback", { port: server.requestedPort, running: server.port })
      : "";

  const custom = queenMcpPort !== 0;
  const restartDue =
    queenMcpPort !== 0 &&
    runningPort > 0 &&
    queenMcpPort !== runningPort &&
    !(fallbackText !== "" && queenMcpPort === server?.requestedPort);
  const setPort = useSettingsStore.getState().setQueenMcpPort;

  return (
    <>
      <h3 className="mb-2 px-0.5 text-[0.6875rem] font-semibold uppercase tracking-[0.08em] text-yoll-text-faint">
        {t("integrations.queenTitle")}
      </h3>
      <div className="space-y-2.5">
        {down && (
          <div className="rounded-lg border border-yoll-error/40 bg-yoll-error/10 px-4 py-2.5 text-xs text-yoll-error" data-server-down>
            {downText}
          </div>
        )}
        {CARDS.map((card) => (
          <div key={card.cli} data-integration={card.cli}>
            <div className="flex items-start gap-4 rounded-lg border border-yoll-border bg-yoll-surface px-4 py-3.5">
              <div className="min-w-0 flex-1">
                <div className="text-[0.8125rem] font-medium text-yoll-text">{t(card.label)}</div>
                <div className="mt-0.5 text-xs leading-snug text-yoll-text-faint">{t(card.description)}</div>
                {runningPort > 0 && (
                  <div className="mt-1.5 font-mono text-[0.6875rem] text-yoll-text-muted" data-endpoint>
                    {`Port: ${runningPort} · http://localhost:${runningPort}${card.path}`}
                  </div>
                )}
              </div>
              <div className="pt-0.5">
                <ToggleSwitch
                  on={registered[card.cli]}
                  disabled={loading || down}
                  onChange={() => toggle(card)}
                  label={t(card.label)}
                />
              </div>
            </div>
            {down ? (
              <div className="mt-1.5 px-1 text-xs text-yoll-text-faint" data-cannot-register>
                {t("integrations.cannotRegister")}
              </div>
            ) : (
              registered[card.cli] && (
                <div className="mt-1.5 px-1 text-xs text-yoll-success" data-active-message>
                  {t(card.active)}
                </div>
              )
            )}
            {errors[card.cli] && (
              <div className="mt-1.5 px-1 text-xs text-yoll-error" data-update-error>
                {t("integrations.updateFailed", { error: errors[card.cli]! })}
              </div>
            )}
          </div>
        ))}

        <div className="rounded-lg border border-yoll-border bg-yoll-surface px-4 py-3.5" data-port-card>
          <div className="text-[0.8125rem] font-medium text-yoll-text">{t("integrations.queenPort")}</div>
          <div className="mt-2.5 flex flex-wrap items-center gap-x-5 gap-y-2">
            <label className="flex cursor-pointer items-center gap-2 text-[0.8125rem] text-yoll-text-muted">
              <input
                type="radio"
                name="queen-port"
                className="accent-yoll-accent"
                checked={!custom}
                onChange={() => setPort(0)}
                data-port-mode="random"
              />
              {t("integrations.queenPortRandom")}
            </label>
            <label className="flex cursor-pointer items-center gap-2 text-[0.8125rem] text-yoll-text-muted">
              <input
                type="radio"
                name="queen-port"
                className="accent-yoll-accent"
                checked={custom}
                onChange={() => setPort(runningPort > 0 ? runningPort : DEFAULT_CUSTOM_PORT)}
                data-port-mode="custom"
              />
              {t("integrations.queenPortCustom")}
            </label>
            {custom && <PortField stored={queenMcpPort} onCommit={setPort} />}
          </div>
          {fallbackText && (
            <div className="mt-2.5 text-xs text-yoll-warning" data-port-fallback>
              {fallbackText}
            </div>
          )}
          {restartDue && (
            <div className="mt-2.5 text-xs text-yoll-warning" data-restart-notice>
              {t("integrations.queenPortRestart")}
            </div>
          )}
        </div>

        <div className="px-1 pt-1 text-xs text-yoll-text-faint">
          <span className="font-medium text-yoll-text-muted">{t("integrations.queenTools")}</span>{" "}
          <span className="font-mono">spawn_bee, kill_bee, restart_bee, list_bees, get_bee_status, read_output, write_input, notify</span>
        </div>
      </div>
    </>
  );
}

/**
 * The custom port: typed freely, checked when the field is left, Enter is
 * pressed, or Escape closes the view. A port from 1024 to 65535 is stored; anything else brings the
 * stored port back into the field.
 */
function PortField({ stored, onCommit }: { stored: number; onCommit: (port: number) => void }) {
  const [text, setText] = useState(String(stored));
  useEffect(() => setText(String(stored)), [stored]);
  const commit = () => {
    const port = parsePort(text);
    if (port === null) {
      setText(String(stored));
      return;
    }
    setText(String(port));
    if (port !== stored) onCommit(port);
  };
  return (
    <input
      type="number"
      min={1024}
      max={65535}
      step={1}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          commit();
        } else if (e.key === "Escape") {
          // The view closes on this key too (its window listener comes after
          // this one); what was typed is kept as on Enter.
          commit();
        }
      }}
      className="w-28 rounded-md border border-yoll-border bg-yoll-bg px-2.5 py-1 font-mono text-[0.8125rem] text-yoll-text outline-none transition-colors focus:border-yoll-accent"
      data-port-field
    />
  );
}
