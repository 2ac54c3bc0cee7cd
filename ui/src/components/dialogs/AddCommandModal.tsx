// Adds one bee to a project, an agent or a command: in the page, and when
// "Save to yoll.yml" is chosen as a new entry of the project's file (added to
// the file as it is now), then selects it and, with auto-start, asks for its
// start. A bee whose entry could not be written is not added: the dialog stays
// and says why. A working folder that is not there is refused in the dialog.
import { useEffect, useRef, useState } from "react";
import { Bot, FolderOpen, Zap } from "lucide-react";
import { openDialogLazy } from "../../lib/shell";
import { requestStart } from "../../lib/beeActions";
import { toolCommandLine } from "../../lib/agentTools";
import { planAddCommand, saveConfigEdit, workingDirExists, type AddCommandInput } from "../../lib/projectConfig";
import { isMacPlatform } from "../../lib/shortcuts";
import { serializeConfigCompact } from "../../writers/yamlWriters";
import { useBeeStore } from "../../stores/beeStore";
import { projectDisplayName, useProjectStore, type Project } from "../../stores/projectStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { useUIStore } from "../../stores/uiStore";
import { useTranslation } from "../../i18n";
import {
  CheckField,
  Dialog,
  DialogFooter,
  DialogHeader,
  TextField,
  checkboxClass,
  fieldClass,
  labelClass,
  primaryButtonClass,
  secondaryButtonClass,
} from "./Dialog";

/**
 * The dialog's add keys: Cmd+Enter, and off a Mac also Ctrl+Enter (the
 * desktop usually keeps the Super key that stands for Cmd there).
 */
export function isAddKey(e: { key: string; metaKey: boolean; ctrlKey: boolean }, mac: boolean = isMacPlatform): boolean {
  return e.key === "Enter" && (e.metaKey || (!mac && e.ctrlKey));
}

/** Shown while the UI store names a project that exists. */
export function AddCommandModal() {
  const modal = useUIStore((s) => s.addCommandModal);
  const project = useProjectStore((s) => (modal ? s.projects[modal.projectId] : undefined));
  if (!modal || !project) return null;
  return (
    <AddCommandDialog
      key={`${modal.projectId}\n${modal.type}`}
      project={project}
      type={modal.type}
      onClose={() => useUIStore.getState().closeAddCommand()}
    />
  );
}

function RadioChoice({
  checked,
  onSelect,
  title,
  description,
  id,
}: {
  checked: boolean;
  onSelect: () => void;
  title: string;
  description: string;
  id: string;
}) {
  return (
    <label
      className={`flex cursor-pointer items-start gap-2.5 rounded-md border px-3 py-2 transition-colors ${
        checked ? "border-yoll-accent/60 bg-yoll-accent/5" : "border-yoll-border hover:border-yoll-border-hover"
      }`}
    >
      <input type="radio" checked={checked} onChange={onSelect} className={`${checkboxClass} mt-0.5`} data-save-choice={id} />
      <span className="min-w-0">
        <span className="block text-[0.8125rem] text-yoll-text">{title}</span>
        <span className="mt-0.5 block text-xs leading-snug text-yoll-text-faint">{description}</span>
      </span>
    </label>
  );
}

export function AddCommandDialog({
  project,
  type,
  onClose,
}: {
  project: Project;
  type: "agent" | "command";
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const tools = useSettingsStore((s) => s.agentTools).filter((tool) => tool.enabled);
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [workingDir, setWorkingDir] = useState("");
  const [autoStart, setAutoStart] = useState(true);
  const [autoRestart, setAutoRestart] = useState(false);
  const [saveChoice, setSaveToConfig] = useState(type === "command");
  // A project whose yoll.yml did not load has nowhere to save to.
  const canSave = project.config !== null;
  const saveToConfig = saveChoice && canSave;
  const [dirError, setDirError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const adding = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const commandRef = useRef<HTMLInputElement>(null);
  const isAgent = type === "agent";

  const pickTool = (tool: (typeof tools)[number]) => {
    setName(tool.name);
    setCommand(toolCommandLine(tool));
  };
  // An agent's name comes from its chip only while the command still runs that
  // tool; another program drops it, so the command's first word names the bee.
  const changeCommand = (text: string) => {
    setCommand(text);
    if (!isAgent) return;
    const chip = tools.find((tool) => tool.name === name);
    const program = (line: string) => line.trim().split(/\s/)[0] ?? "";
    if (chip && program(text) !== program(chip.command)) setName("");
  };

  // On opening: an agent starts from the first enabled tool; a command from its name.
  useEffect(() => {
    if (isAgent) {
      if (tools[0]) pickTool(tools[0]);
      commandRef.current?.focus();
    } else {
      nameRef.current?.focus();
    }
  }, []);

  const keys = project.config?.bees ?? {};
  const duplicate = saveToConfig && Object.prototype.hasOwnProperty.call(keys, name.trim()) && name.trim() !== "";
  const canAdd = command.trim() !== "" && (isAgent || name.trim() !== "");

  const add = async () => {
    if (adding.current) return;
    const current = useProjectStore.getState().projects[project.id];
    if (!current) return;
    const input: AddCommandInput = {
      type,
      name,
      command,
      workingDir,
      autoStart,
      autoRestart: saveToConfig && autoRestart,
      saveToConfig,
    };
    const now = Date.now();
    const idTaken = (id: string) => id in useBeeStore.getState().bees;
    let plan = planAddCommand(input, current, now, idTaken);
    if (!plan) return;
    adding.current = true;
    setSaveError(null);
    try {
      if (!(await workingDirExists(workingDir, current.path))) {
        setDirError(t("addCommand.workingDirMissing", { path: workingDir }));
        return;
      }
      if (plan.entry) {
        // Numbered past the keys the file holds now; the bee joins once its entry is written.
        const saved = await saveConfigEdit(
          current.id,
          (keys) => {
            plan = planAddCommand(input, current, now, idTaken, keys)!;
            return { kind: "add", key: plan.bee.configKey!, entry: plan.entry! };
          },
          serializeConfigCompact,
          () => useBeeStore.getState().addBee(plan!.bee),
        );
        if (!saved.ok) {
          setSaveError(saved.error);
          return;
        }
      } else {
        useBeeStore.getState().addBee(plan.bee);
      }
      useUIStore.getState().setActiveBee(plan.bee.id);
      useProjectStore.getState().setActiveProject(project.id);
      if (autoStart) requestStart(plan.bee.id);
      onClose();
    } finally {
      adding.current = false;
    }
  };

  const browse = async () => {
    let chosen: string | string[] | null = null;
    try {
      chosen = await openDialogLazy({
        directory: true,
        title: t("dialog.selectWorkingDir"),
        defaultPath: project.path || undefined,
      });
    } catch {
      return;
    }
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (folder) {
      setWorkingDir(folder);
      setDirError(null);
    }
  };

  const title = isAgent ? t("addAgent.title") : t("addCommand.title");
  const TitleIcon = isAgent ? Bot : Zap;
  return (
    <Dialog id="add-command" width={440} onEscape={onClose} className="max-h-[90vh]">
      <div
        className="flex min-h-0 flex-col"
        data-type={type}
        onKeyDown={(e) => {
          if (isAddKey(e)) {
            e.preventDefault();
            void add();
          }
        }}
      >
        <DialogHeader title={title} onClose={onClose} closeLabel={t("addCommand.cancel")} />
        <div className="min-h-0 space-y-4 overflow-y-auto px-5 py-4">
          <div className="-mt-0.5 flex items-center gap-2 text-xs text-yoll-text-faint">
            <TitleIcon className="h-3.5 w-3.5 text-yoll-accent" />
            <span className="truncate">{projectDisplayName(project)}</span>
          </div>
          {isAgent && tools.length > 0 && (
            <div>
              <span className={labelClass}>{t("addCommand.quickAdd")}</span>
              <div className="flex flex-wrap gap-1.5">
                {tools.map((tool) => {
                  const selected = tool.name === name;
                  return (
                    <button
                      key={tool.name}
                      type="button"
                      onClick={() => pickTool(tool)}
                      className={`rounded-md border px-2.5 py-1 text-xs transition-colors ${
                        selected
                          ? "border-yoll-accent bg-yoll-accent/10 font-medium text-yoll-accent"
                          : "border-yoll-border text-yoll-text-muted hover:border-yoll-border-hover hover:text-yoll-text"
                      }`}
                      data-tool-chip={tool.name}
                      data-selected={selected || undefined}
                    >
                      {tool.name}
                    </button>
                  );
                })}
              </div>
            </div>
          )}
          {!isAgent && (
            <TextField
              label={t("addCommand.name")}
              ref={nameRef}
              value={name}
              placeholder={t("addCommand.namePlaceholder")}
              onChange={(e) => setName(e.target.value)}
              className={`${fieldClass} ${duplicate ? "!border-yoll-error" : ""}`}
              data-field="name"
              data-duplicate={duplicate || undefined}
            >
              {duplicate && (
                <span className="mt-1 block text-xs text-yoll-error" data-duplicate-warning>
                  {t("addCommand.duplicateName")}
                </span>
              )}
            </TextField>
          )}
          <TextField
            label={t("addCommand.command")}
            ref={commandRef}
            value={command}
            placeholder={isAgent ? t("addAgent.commandPlaceholder") : t("addCommand.commandPlaceholder")}
            onChange={(e) => changeCommand(e.target.value)}
            className={`${fieldClass} font-mono`}
            data-field="command"
          />
          <div>
            <span className={labelClass}>{t("addCommand.workingDir")}</span>
            <div className="flex gap-2">
              <input
                value={workingDir}
                spellCheck={false}
                placeholder={project.path}
                onChange={(e) => {
                  setWorkingDir(e.target.value);
                  setDirError(null);
                }}
                className={`${fieldClass} min-w-0 font-mono ${dirError !== null ? "!border-yoll-error" : ""}`}
                aria-invalid={dirError !== null || undefined}
                data-field="working-dir"
              />
              <button
                type="button"
                onClick={() => void browse()}
                className="flex shrink-0 items-center gap-1.5 rounded-md border border-yoll-border px-3 text-[0.8125rem] text-yoll-text-muted transition-colors hover:border-yoll-border-hover hover:bg-yoll-surface-hover hover:text-yoll-text"
                data-browse
              >
                <FolderOpen className="h-3.5 w-3.5" />
                {t("addCommand.browse")}
              </button>
            </div>
            {dirError !== null ? (
              <span role="alert" className="mt-1 block break-all text-xs text-yoll-error" data-working-dir-error>
                {dirError}
              </span>
            ) : (
              <span className="mt-1 block text-xs text-yoll-text-faint">{t("addCommand.workingDirHint")}</span>
            )}
          </div>
          <div className="space-y-2">
            <CheckField
              label={t("addCommand.autoStartCheck")}
              checked={autoStart}
              onChange={(e) => setAutoStart(e.target.checked)}
              data-check="auto-start"
            />
            {/* A bee kept only in the page has nowhere to keep a restart choice. */}
            <CheckField
              label={t("addCommand.autoRestartCheck")}
              checked={saveToConfig && autoRestart}
              disabled={!saveToConfig}
              onChange={(e) => setAutoRestart(e.target.checked)}
              data-check="auto-restart"
            />
          </div>
          <div>
            <span className={labelClass}>{t("addCommand.saveLocation")}</span>
            <div className="space-y-1.5">
              {canSave && (
                <RadioChoice
                  checked={saveToConfig}
                  onSelect={() => setSaveToConfig(true)}
                  title={t("addCommand.saveToConfig")}
                  description={t("addCommand.saveToConfigDesc")}
                  id="config"
                />
              )}
              <RadioChoice
                checked={!saveToConfig}
                onSelect={() => setSaveToConfig(false)}
                title={t("addCommand.saveLocally")}
                description={t("addCommand.saveLocallyDesc")}
                id="local"
              />
              {!canSave && (
                <span className="block text-xs text-yoll-text-faint" data-config-not-loaded>
                  {t("addCommand.configNotLoaded")}
                </span>
              )}
            </div>
          </div>
          {saveError !== null && (
            <div role="alert" className="break-words text-xs text-yoll-error" data-save-error>
              {saveError}
            </div>
          )}
        </div>
        <DialogFooter>
          <button type="button" className={secondaryButtonClass} onClick={onClose} data-cancel>
            {t("addCommand.cancel")}
          </button>
          <button type="button" className={primaryButtonClass} disabled={!canAdd} onClick={() => void add()} data-confirm>
            {title}
          </button>
        </DialogFooter>
      </div>
    </Dialog>
  );
}
