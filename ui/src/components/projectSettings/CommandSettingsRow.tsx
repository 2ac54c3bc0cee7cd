// One agent or command bee in the project settings view: collapsed, its name,
// command and status; expanded, its name, command, auto-start, auto-restart
// and where it is kept. Only a bee that stands for an entry of yoll.yml (a
// config bee, under its own key) changes the file, one change at a time on the
// file as it is; the switches of any other bee are disabled, and its name and
// command live in the page. What the row shows is what the file holds: a
// change that could not be written leaves it as it was and says why.
import { useRef, useState } from "react";
import { ChevronDown } from "lucide-react";
import { configEntryKeyOf } from "../../lib/projects";
import { saveConfigEdit, type ConfigSave } from "../../lib/projectConfig";
import { formatUptime } from "../../lib/format";
import { numberedName } from "../../lib/ids";
import { serializeProjectConfig } from "../../writers/yamlWriters";
import type { BeeConfig } from "../../lib/types";
import { useBeeStore, type Bee } from "../../stores/beeStore";
import { useProjectStore, type Project } from "../../stores/projectStore";
import { useTranslation } from "../../i18n";
import { SettingRow, ToggleSwitch } from "../settings/controls";
import { EditField } from "./EditField";

const statusClass: Record<string, string> = {
  running: "text-yoll-success",
  crashed: "text-yoll-error",
  stopped: "text-yoll-text-faint",
};

type EntryChange = Pick<Partial<BeeConfig>, "command" | "auto_start" | "auto_restart">;

/** Writes a change of the entry a config bee stands for; null for any other bee. */
function changeEntry(bee: Bee, projectId: string, change: EntryChange): Promise<ConfigSave> | null {
  const project = useProjectStore.getState().projects[projectId];
  const key = configEntryKeyOf(bee, project);
  if (!project?.config || key === null) return null;
  return saveConfigEdit(projectId, { kind: "entry", key, change }, serializeProjectConfig);
}

/**
 * Renames the entry a config bee stands for in place, under the name or, when
 * the file holds that name already, the first free "{name} 2", "{name} 3", ...;
 * the bee takes the name the entry got.
 */
function renameEntry(bee: Bee, projectId: string, key: string, name: string): Promise<ConfigSave> {
  return saveConfigEdit(
    projectId,
    (keys) => ({ kind: "rename", key, to: numberedName(name, (c) => c !== key && keys.includes(c)) }),
    serializeProjectConfig,
    (edit) => {
      if (edit.kind !== "rename") return;
      const store = useBeeStore.getState();
      store.renameBee(bee.id, edit.to, true);
      const renamed = useBeeStore.getState().bees[bee.id];
      if (renamed) store.addBee({ ...renamed, configKey: edit.to });
    },
  );
}

/** A value shown as text with a button that turns it into a field; Enter or leaving ends the edit, Escape cancels. */
function EditableValue({
  value,
  buttonLabel,
  mono = false,
  onCommit,
  id,
}: {
  value: string;
  buttonLabel: string;
  mono?: boolean;
  onCommit: (text: string) => void;
  id: string;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(value);
  const cancelled = useRef(false);
  const font = mono ? "font-mono text-xs" : "text-[0.8125rem]";
  if (editing) {
    return (
      <EditField
        value={text}
        onChange={setText}
        onEnd={() => {
          setEditing(false);
          if (cancelled.current) cancelled.current = false;
          else onCommit(text);
        }}
        cancelled={cancelled}
        className={`w-[22rem] max-w-full rounded-md border border-yoll-accent bg-yoll-bg px-2.5 py-1 text-yoll-text outline-none ${font}`}
        data-edit-field={id}
      />
    );
  }
  return (
    <div className="flex min-w-0 items-center gap-3">
      <span className={`min-w-0 max-w-[22rem] truncate text-yoll-text-muted ${font}`} title={value} data-value={id}>
        {value}
      </span>
      <button
        type="button"
        onClick={() => {
          cancelled.current = false;
          setText(value);
          setEditing(true);
        }}
        className="shrink-0 rounded-md border border-yoll-border px-2.5 py-0.5 text-xs text-yoll-text-muted transition-colors hover:border-yoll-border-hover hover:bg-yoll-surface-hover hover:text-yoll-text"
        data-edit={id}
      >
        {buttonLabel}
      </button>
    </div>
  );
}

export function CommandSettingsRow({ bee, project }: { bee: Bee; project: Project }) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const key = configEntryKeyOf(bee, project);
  const entry = key !== null ? project.config!.bees[key] : undefined;
  const autoStart = entry?.auto_start === true;
  const autoRestart = entry?.auto_restart === true;
  const status = bee.status in statusClass ? bee.status : "stopped";
  const uptime = bee.status === "running" ? formatUptime(bee.startedAt) : "";
  // Why the last change could not be written, shown in the row.
  const [error, setError] = useState<string | null>(null);
  const saved = async (save: Promise<ConfigSave> | null, then?: () => void) => {
    if (!save) {
      then?.();
      return;
    }
    const r = await save;
    setError(r.ok ? null : r.error);
    if (r.ok) then?.();
  };

  const rename = (text: string) => {
    const name = text.trim();
    if (name === "" || name === bee.name) return;
    // A config bee's name is its entry's key; any other bee's lives in its record only.
    if (key === null || name === key) {
      useBeeStore.getState().renameBee(bee.id, name, true);
      return;
    }
    void saved(renameEntry(bee, project.id, key, name));
  };
  const editCommand = (text: string) => {
    const command = text.trim();
    if (command === "" || command === bee.command) return;
    // A config bee's command is its entry's; any other bee's lives in its record only.
    void saved(changeEntry(bee, project.id, { command }), () => useBeeStore.getState().setBeeCommand(bee.id, command));
  };

  return (
    <div data-command-row={bee.id} data-expanded={expanded || undefined}>
      <button
        type="button"
        aria-expanded={expanded}
        onClick={() => setExpanded((e) => !e)}
        className="flex w-full items-center gap-3 px-4 py-3 text-left transition-colors hover:bg-yoll-surface-hover/60"
        data-command-toggle
      >
        <ChevronDown
          className={`h-3.5 w-3.5 shrink-0 text-yoll-text-faint transition-transform ${expanded ? "" : "-rotate-90"}`}
        />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate text-[0.8125rem] font-medium text-yoll-text">{bee.name}</span>
            {autoStart && (
              <span
                className="shrink-0 rounded bg-yoll-accent/15 px-1.5 py-px text-[0.625rem] font-semibold uppercase tracking-wide text-yoll-accent"
                data-auto-badge
              >
                Auto
              </span>
            )}
          </div>
          <div className="mt-0.5 truncate font-mono text-[0.6875rem] text-yoll-text-faint" data-row-command>
            {bee.command}
          </div>
        </div>
        <div className="shrink-0 text-right">
          <div className={`text-xs font-medium ${statusClass[status]}`} data-row-status={status}>
            {t(`status.${status}`)}
          </div>
          {uptime && <div className="mt-0.5 font-mono text-[0.6875rem] text-yoll-text-faint" data-uptime>{uptime}</div>}
        </div>
      </button>
      {expanded && (
        <div className="divide-y divide-yoll-border border-t border-yoll-border bg-yoll-bg/40 pl-7">
          <SettingRow label={t("command.name")} id="name">
            <EditableValue key={`name:${bee.name}`} value={bee.name} buttonLabel={t("command.rename")} onCommit={rename} id="name" />
          </SettingRow>
          <SettingRow label={t("command.command")} id="command">
            <EditableValue
              key={`command:${bee.command}`}
              value={bee.command}
              buttonLabel={t("command.edit")}
              mono
              onCommit={editCommand}
              id="command"
            />
          </SettingRow>
          <SettingRow label={t("command.autoStart")} description={t("command.autoStartDesc")} id="auto-start">
            <ToggleSwitch
              on={autoStart}
              disabled={key === null}
              label={t("command.autoStart")}
              onChange={(on) => void saved(changeEntry(bee, project.id, { auto_start: on }))}
            />
          </SettingRow>
          <SettingRow label={t("command.autoRestart")} description={t("command.autoRestartDesc")} id="auto-restart">
            <ToggleSwitch
              on={autoRestart}
              disabled={key === null}
              label={t("command.autoRestart")}
              onChange={(on) => void saved(changeEntry(bee, project.id, { auto_restart: on }))}
            />
          </SettingRow>
          <SettingRow label={t("command.storage")} id="storage">
            <span className="text-xs text-yoll-text-faint" data-storage={key !== null ? "config" : "page"}>
              {key !== null ? t("command.savedInConfig") : t("command.notInConfig")}
            </span>
          </SettingRow>
          {error !== null && (
            <div role="alert" className="px-4 py-2 text-xs text-yoll-error" data-config-error>
              {error}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
