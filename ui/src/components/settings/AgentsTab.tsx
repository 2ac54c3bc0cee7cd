import { useEffect, useRef, useState } from "react";
import { ChevronDown, Plus, Search, X } from "lucide-react";
import { invoke } from "../../lib/shell";
import { useSettingsStore, type AgentTool } from "../../stores/settingsStore";
import { useTranslation } from "../../i18n";
import { chipActive, chipsFor, deleteTool, detectTools, saveTool, toggleChip, toolCommandLine } from "../../lib/agentTools";
import { SegmentedChoice, SettingGroup, SettingRow, ToggleSwitch } from "./controls";
import { useLayer } from "../../hooks/useLayer";

const NEW_TOOL: AgentTool = { name: "New Agent", command: "", defaultArgs: "", enabled: true, detectedType: "" };

const headingButton =
  "flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text disabled:cursor-default disabled:opacity-50 disabled:hover:bg-transparent";

/** The agent tools, the summaries row, token tracking and Gemini CLI telemetry. */
export function AgentsTab() {
  const { t } = useTranslation();
  const tools = useSettingsStore((s) => s.agentTools);
  // The tool the editor is open on and its row in the list; row null for a new tool.
  const [editing, setEditing] = useState<{ tool: AgentTool; row: number | null } | null>(null);
  const [detecting, setDetecting] = useState(false);

  const setEnabled = (index: number, enabled: boolean) => {
    const list = useSettingsStore.getState().agentTools;
    useSettingsStore.getState().setAgentTools(list.map((tool, i) => (i === index ? { ...tool, enabled } : tool)));
  };

  const detect = () => {
    setDetecting(true);
    const settings = useSettingsStore.getState();
    settings.setAgentTools(detectTools(settings.agentTools));
    setDetecting(false);
  };

  return (
    <>
      <section className="mb-7" data-setting-group="tools">
        <div className="mb-2 flex items-center justify-between px-0.5">
          <h3 className="text-[0.6875rem] font-semibold uppercase tracking-[0.08em] text-yoll-text-faint">
            {t("agents.tools")}
          </h3>
          <div className="flex items-center gap-1">
            <button type="button" className={headingButton} disabled={detecting} onClick={detect} data-detect>
              <Search className="h-3 w-3" />
              {detecting ? t("agents.detecting") : t("agents.detect")}
            </button>
            <button type="button" className={headingButton} onClick={() => setEditing({ tool: { ...NEW_TOOL }, row: null })} data-add-tool>
              <Plus className="h-3 w-3" />
              {t("agents.addTool")}
            </button>
          </div>
        </div>
        <div className="divide-y divide-yoll-border rounded-lg border border-yoll-border bg-yoll-surface" data-tool-list>
          {tools.length === 0 ? (
            <div className="px-4 py-7 text-center">
              <div className="text-[0.8125rem] text-yoll-text-muted">{t("agents.noTools")}</div>
              <div className="mt-1 text-xs text-yoll-text-faint">{t("agents.noToolsHint")}</div>
            </div>
          ) : (
            tools.map((tool, index) => (
              <div key={index} className="flex items-center gap-4 px-4 py-2.5" data-tool-row={index}>
                <div className="min-w-0 flex-1">
                  <div className="truncate text-[0.8125rem] font-medium text-yoll-text" data-tool-name>
                    {tool.name}
                  </div>
                  <div className="truncate font-mono text-[0.6875rem] text-yoll-text-faint" data-tool-command>
                    {toolCommandLine(tool)}
                  </div>
                </div>
                <button
                  type="button"
                  className="rounded px-1.5 py-0.5 text-xs text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
                  onClick={() => setEditing({ tool, row: index })}
                  data-edit-tool
                >
                  {t("agents.edit")}
                </button>
                <ToggleSwitch on={tool.enabled} onChange={(on) => setEnabled(index, on)} label={tool.name} />
              </div>
            ))
          )}
        </div>
      </section>

      <SettingGroup title={t("agents.summarization")} id="summarization">
        <SettingRow label={t("agents.summarizerTool")} description={t("agents.summarizerDesc")} id="summarizer">
          {/* Summaries are not made: the choice is shown as it stands and takes no action. */}
          <SegmentedChoice
            choices={[
              { value: "disabled", label: t("agents.disabled") },
              { value: "idle", label: t("agents.onIdle") },
              { value: "always", label: t("agents.always") },
            ]}
            value="disabled"
            onChange={() => undefined}
          />
        </SettingRow>
      </SettingGroup>

      <SettingGroup title={t("agents.tokenTracking")} id="tokenTracking">
        <SettingRow label={t("agents.tokenTrackingToggle")} description={t("agents.tokenTrackingDesc")} id="tokenTrackingEnabled">
          <TokenTrackingSwitch />
        </SettingRow>
        <GeminiTelemetryRow />
      </SettingGroup>

      {editing && (
        <AgentToolEditor
          tool={editing.tool}
          onSave={(edited) => {
            const settings = useSettingsStore.getState();
            settings.setAgentTools(saveTool(settings.agentTools, editing.row, edited));
            setEditing(null);
          }}
          onDelete={() => {
            const settings = useSettingsStore.getState();
            settings.setAgentTools(deleteTool(settings.agentTools, editing.row));
            setEditing(null);
          }}
          onClose={() => setEditing(null)}
        />
      )}
    </>
  );
}

/** The stored switch; each change also turns the back end's reading of session logs on or off. */
export function TokenTrackingSwitch() {
  const on = useSettingsStore((s) => s.tokenTrackingEnabled);
  return (
    <ToggleSwitch
      on={on}
      onChange={(next) => {
        useSettingsStore.getState().setTokenTrackingEnabled(next);
        invoke("set_token_tracking_enabled", { enabled: next }).catch(() => undefined);
      }}
    />
  );
}

/**
 * Gemini CLI's own telemetry setting, asked for each time; nothing is drawn
 * until the answer. A change shows at once; a change the back end refuses
 * (no ~/.gemini, a file it cannot read) is turned back and its reason shown.
 */
export function GeminiTelemetryRow() {
  const { t } = useTranslation();
  const [on, setOn] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    invoke<boolean>("get_gemini_telemetry_enabled").then(
      (v) => alive && setOn(v === true),
      () => alive && setOn(false),
    );
    return () => {
      alive = false;
    };
  }, []);
  const change = (next: boolean) => {
    setOn(next);
    setError(null);
    invoke("set_gemini_telemetry_enabled", { enabled: next }).catch((e) => {
      setOn((now) => (now === next ? !next : now));
      setError(String(e));
    });
  };
  return (
    <SettingRow
      label={t("agents.geminiTelemetry")}
      description={t("agents.geminiTelemetryDesc")}
      error={error ? t("agents.geminiTelemetryFailed", { error }) : undefined}
      id="geminiTelemetry"
    >
      {on !== null && (
        <span data-gemini-telemetry>
          <ToggleSwitch on={on} onChange={change} />
        </span>
      )}
    </SettingRow>
  );
}

const field =
  "w-full rounded-md border border-yoll-border bg-yoll-bg px-3 py-1.5 text-[0.8125rem] text-yoll-text outline-none transition-colors placeholder:text-yoll-text-faint focus:border-yoll-accent";

/** The dialog that edits one agent tool (or a new one) over the settings view. */
export function AgentToolEditor({
  tool,
  onSave,
  onDelete,
  onClose,
}: {
  tool: AgentTool;
  onSave: (edited: AgentTool) => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState(tool.name);
  const [command, setCommand] = useState(tool.command);
  const [args, setArgs] = useState(tool.defaultArgs);
  const [mode, setMode] = useState("auto");
  const nameRef = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useLayer(box, { modal: true, onEscape: onClose });
  useEffect(() => {
    nameRef.current?.focus();
    nameRef.current?.select();
  }, []);

  const label = "mb-1 block text-xs font-medium text-yoll-text-muted";
  return (
    <div className="absolute inset-0 z-30 flex items-center justify-center bg-black/50" data-dialog="agent-tool-editor">
      <div
        ref={box}
        className="w-[400px] max-w-[calc(100%-2rem)] rounded-xl border border-yoll-border bg-yoll-surface shadow-2xl shadow-black/40"
        role="dialog"
        aria-modal="true"
      >
        <div className="flex items-center justify-between border-b border-yoll-border px-5 py-3.5">
          <h2 className="text-[0.9375rem] font-semibold text-yoll-text">{t("agents.editTitle")}</h2>
          <button
            type="button"
            aria-label={t("agents.cancel")}
            className="rounded-md p-1 text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
            onClick={onClose}
            data-close
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="space-y-3.5 px-5 py-4">
          <label className="block">
            <span className={label}>{t("agents.name")}</span>
            <input ref={nameRef} className={field} value={name} onChange={(e) => setName(e.target.value)} data-field="name" />
          </label>
          <label className="block">
            <span className={label}>{t("agents.command")}</span>
            <input
              className={`${field} font-mono`}
              value={command}
              spellCheck={false}
              onChange={(e) => setCommand(e.target.value)}
              data-field="command"
            />
          </label>
          <div>
            <label className="block">
              <span className={label}>{t("agents.defaultArgs")}</span>
              <input
                className={`${field} font-mono`}
                value={args}
                spellCheck={false}
                placeholder={t("agents.defaultArgsPlaceholder")}
                onChange={(e) => setArgs(e.target.value)}
                data-field="args"
              />
            </label>
            <div className="mt-2 flex flex-wrap gap-1.5">
              {chipsFor(tool.detectedType).map((chip) => {
                const active = chipActive(args, chip);
                return (
                  <button
                    key={chip}
                    type="button"
                    onClick={() => setArgs((a) => toggleChip(a, chip))}
                    className={`rounded border px-1.5 py-0.5 font-mono text-[0.6875rem] transition-colors ${
                      active
                        ? "border-yoll-accent bg-yoll-accent/10 text-yoll-accent"
                        : "border-yoll-border text-yoll-text-faint hover:border-yoll-border-hover hover:text-yoll-text"
                    }`}
                    data-chip={chip}
                    data-active={active || undefined}
                  >
                    {chip}
                  </button>
                );
              })}
            </div>
          </div>
          <label className="block">
            <span className={label}>{t("agents.toolTypeMode")}</span>
            <span className="relative block">
              <select
                className={`${field} cursor-pointer appearance-none pr-8`}
                value={mode}
                onChange={(e) => setMode(e.target.value)}
              >
                <option value="auto">{t("agents.autoDetect")}</option>
                <option value="manual">{t("agents.manual")}</option>
              </select>
              <ChevronDown className="pointer-events-none absolute right-2.5 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-yoll-text-faint" />
            </span>
          </label>
          <div className="text-xs text-yoll-text-faint" data-detected-type>
            {t("agents.detectedType", { type: tool.detectedType || command })}
          </div>
        </div>
        <div className="flex items-center justify-between border-t border-yoll-border px-5 py-3">
          <button
            type="button"
            className="rounded-md px-3 py-1.5 text-[0.8125rem] text-yoll-error transition-colors hover:bg-yoll-error/10"
            onClick={onDelete}
            data-delete
          >
            {t("agents.delete")}
          </button>
          <div className="flex gap-2">
            <button
              type="button"
              className="rounded-md px-3 py-1.5 text-[0.8125rem] text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
              onClick={onClose}
              data-cancel
            >
              {t("agents.cancel")}
            </button>
            <button
              type="button"
              className="rounded-md bg-yoll-accent px-4 py-1.5 text-[0.8125rem] font-medium text-yoll-bg transition-colors hover:bg-yoll-accent-hover"
              onClick={() => onSave({ ...tool, name, command, defaultArgs: args })}
              data-save
            >
              {t("agents.save")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
