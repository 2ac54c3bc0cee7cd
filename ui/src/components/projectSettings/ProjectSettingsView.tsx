// One project instead of a terminal: its name, how many of its bees run, its
// folder with copy, reveal and open-in-editor actions, the switch that keeps
// yoll.yml out of git, an editor choice, the icon, and one row per agent or
// command bee. Everything that belongs to the configuration is written back
// to the project's yoll.yml at once (writer A).
import { useEffect, useMemo, useRef, useState, type ButtonHTMLAttributes } from "react";
import { Copy, FileCode, FolderOpen, Play, Square, type LucideIcon } from "lucide-react";
import { invoke, openDialogLazy } from "../../lib/shell";
import { copyText } from "../../lib/clipboard";
import { requestStart, stopBees } from "../../lib/beeActions";
import { iconFilePath, iconPathFor, saveConfigEdit } from "../../lib/projectConfig";
import { serializeProjectConfig } from "../../writers/yamlWriters";
import { useBeeStore, type Bee } from "../../stores/beeStore";
import { useProjectStore, type Project } from "../../stores/projectStore";
import { useUIStore } from "../../stores/uiStore";
import { useTranslation, type TFunction } from "../../i18n";
import { OptionMenu, SettingGroup, SettingRow, ToggleSwitch } from "../settings/controls";
import { CommandSettingsRow } from "./CommandSettingsRow";
import { EditField } from "./EditField";

/** The editors "Open in editor" offers, by the names the back end maps to launchers. */
export const EDITORS = ["VS Code", "Cursor", "Zed", "PhpStorm", "WebStorm", "Sublime Text", "Fleet"] as const;

/** The extensions of the icon chooser's "Images" filter. */
export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "svg", "ico", "webp", "gif"];

/** Time between the activations of "Start all": each started bee is shown in turn. */
export const START_ALL_STEP_MS = 300;

function projectOf(id: string): Project | undefined {
  return useProjectStore.getState().projects[id];
}

function beesOf(projectId: string): Bee[] {
  return Object.values(useBeeStore.getState().bees).filter((b) => b.projectId === projectId);
}

/**
 * Starts every bee of the project that does not run, at once, through the
 * one start path, and shows them one after another so the user ends on the
 * last one. The showing stops when the user has moved elsewhere meanwhile.
 */
export function startAllOf(projectId: string): void {
  const waiting = beesOf(projectId).filter((b) => b.status !== "running");
  for (const bee of waiting) requestStart(bee.id);
  let shown: string | null = null;
  let stopped = false;
  const show = (bee: Bee) => {
    if (stopped) return;
    const ui = useUIStore.getState();
    if (shown !== null && ui.view.activeBeeId !== shown) {
      stopped = true;
      return;
    }
    if (!(bee.id in useBeeStore.getState().bees)) return;
    ui.setActiveBee(bee.id);
    shown = bee.id;
  };
  waiting.forEach((bee, i) => {
    if (i === 0) show(bee);
    else window.setTimeout(() => show(bee), i * START_ALL_STEP_MS);
  });
}

function RunningCount({ running, total, t }: { running: number; total: number; t: TFunction }) {
  if (running > 0) {
    return <span className="text-yoll-success">{t("project.runningCount", { count: running, total })}</span>;
  }
  return (
    <span className="text-yoll-text-faint">
      {total} {t("project.total")}
    </span>
  );
}

const iconButton =
  "flex h-7 w-7 items-center justify-center rounded-md text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text disabled:pointer-events-none disabled:opacity-40";

/** A small button showing only an icon; its label is its tooltip and its accessible name. */
function IconButton({
  label,
  icon: Icon,
  ...button
}: { label: string; icon: LucideIcon } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "title" | "className">) {
  return (
    <button type="button" title={label} aria-label={label} className={iconButton} {...button}>
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}

/** The project's name as a button; a click turns it into a field (Enter or leaving saves, Escape cancels). */
function ProjectName({ project, t }: { project: Project; t: TFunction }) {
  const stored = project.config?.name ?? project.name;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(stored);
  const [error, setError] = useState<string | null>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    setText(stored);
    setEditing(false);
  }, [project.id, project.config?.name, project.name]);

  const finish = () => {
    if (!editing) return;
    setEditing(false);
    if (cancelled.current) {
      cancelled.current = false;
      setText(stored);
      return;
    }
    const current = projectOf(project.id);
    const name = text.trim();
    // A blank name is never saved; a name is stored without surrounding blanks.
    if (!current?.config || name === "" || name === current.config.name) {
      setText(current?.config?.name ?? stored);
      return;
    }
    void saveConfigEdit(current.id, { kind: "name", name }, serializeProjectConfig).then((r) => {
      setError(r.ok ? null : r.error);
      if (!r.ok) setText(projectOf(project.id)?.config?.name ?? stored);
    });
  };
  const failure = error !== null && (
    <span role="alert" className="min-w-0 truncate text-xs text-yoll-error" title={error} data-config-error="name">
      {error}
    </span>
  );

  if (editing) {
    return (
      <EditField
        value={text}
        onChange={setText}
        onEnd={finish}
        cancelled={cancelled}
        className="-ml-1.5 min-w-0 max-w-[24rem] flex-1 rounded-md border border-yoll-accent bg-yoll-bg px-1.5 py-0.5 text-xl font-semibold tracking-tight text-yoll-text outline-none"
        data-project-name-field
      />
    );
  }
  return (
    <>
      <button
        type="button"
        title={t("command.rename")}
        onClick={() => {
          cancelled.current = false;
          setText(stored);
          setEditing(true);
        }}
        className="-ml-1.5 min-w-0 truncate rounded-md px-1.5 py-0.5 text-left text-xl font-semibold tracking-tight text-yoll-text transition-colors hover:bg-yoll-surface-hover"
        data-project-settings-name
      >
        {stored}
      </button>
      {failure}
    </>
  );
}

/** The icon row: a small preview of the current icon and "Customize", which opens the image chooser. */
function ProjectIconSetting({ project, t }: { project: Project; t: TFunction }) {
  const icon = project.config?.icon ?? "";
  const [src, setSrc] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!icon) return;
    let live = true;
    invoke<string>("read_image_base64", { path: iconFilePath(project.path, icon) })
      .then((url) => live && setSrc(url))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [icon, project.path]);

  const choose = async () => {
    let chosen: string | string[] | null = null;
    try {
      chosen = await openDialogLazy({
        title: t("dialog.chooseIcon"),
        defaultPath: project.path || undefined,
        filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }],
      });
    } catch {
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    const current = projectOf(project.id);
    if (!path || !current?.config) return;
    const r = await saveConfigEdit(current.id, { kind: "icon", icon: iconPathFor(current.path, path) }, serializeProjectConfig);
    setError(r.ok ? null : r.error);
  };

  return (
    <SettingRow label={t("project.icon")} description={t("project.iconDesc")} id="icon">
      <div className="flex items-center gap-3">
        {src && (
          <img
            src={src}
            alt=""
            className="h-6 w-6 rounded object-contain"
            draggable={false}
            data-icon-preview
          />
        )}
        <button
          type="button"
          disabled={!project.config}
          onClick={() => void choose()}
          className="rounded-md border border-yoll-border px-3 py-1 text-[0.8125rem] text-yoll-text-muted transition-colors hover:border-yoll-border-hover hover:bg-yoll-surface-hover hover:text-yoll-text disabled:cursor-not-allowed disabled:opacity-40"
          data-customize-icon
        >
          {t("project.customize")}
        </button>
        {error !== null && (
          <span role="alert" className="max-w-[16rem] truncate text-xs text-yoll-error" title={error} data-config-error="icon">
            {error}
          </span>
        )}
      </div>
    </SettingRow>
  );
}

/** "Exclude from Git": the .gitignore entry of yoll.yml; the switch goes back when the change fails. */
function GitignoreSwitch({ dir, t }: { dir: string; t: TFunction }) {
  const [on, setOn] = useState(false);
  const latest = useRef(0);
  useEffect(() => {
    setOn(false);
    if (!dir) return;
    let live = true;
    invoke<boolean>("check_gitignore_yoll", { dir })
      .then((v) => live && setOn(v === true))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [dir]);
  return (
    <ToggleSwitch
      on={on}
      label={t("project.gitignoreYoll")}
      disabled={!dir}
      onChange={(next) => {
        const call = ++latest.current;
        setOn(next);
        invoke("set_gitignore_yoll", { dir, ignore: next }).catch(() => {
          if (call === latest.current) setOn(!next);
        });
      }}
    />
  );
}

export function ProjectSettingsView({ project }: { project: Project }) {
  const { t } = useTranslation();
  const allBees = useBeeStore((s) => s.bees);
  const bees = useMemo(() => Object.values(allBees).filter((b) => b.projectId === project.id), [allBees, project.id]);
  const commandBees = bees.filter((b) => b.type !== "terminal");
  const running = bees.filter((b) => b.status === "running").length;
  const [editor, setEditor] = useState<string>("Cursor");
  const rootRef = useRef<HTMLDivElement>(null);

  // Take the focus from the terminal underneath.
  useEffect(() => {
    rootRef.current?.focus({ preventScroll: true });
  }, [project.id]);

  const hasPath = project.path !== "";

  return (
    <div
      ref={rootRef}
      tabIndex={-1}
      className="absolute inset-0 z-20 overflow-y-auto bg-yoll-bg outline-none"
      data-project-settings={project.id}
    >
      <div className="mx-auto max-w-3xl px-8 pb-12 pt-6">
        <header className="mb-7 flex items-center gap-3">
          <ProjectName project={project} t={t} />
          <span className="shrink-0 pt-1 text-[0.8125rem]" data-project-count>
            <RunningCount running={running} total={bees.length} t={t} />
          </span>
          <span className="flex-1" />
          {running > 0 && (
            <button
              type="button"
              onClick={() => stopBees(beesOf(project.id).filter((b) => b.status === "running").map((b) => b.id))}
              className="flex shrink-0 items-center gap-1.5 rounded-md border border-yoll-border px-3 py-1.5 text-[0.8125rem] text-yoll-text-muted transition-colors hover:border-yoll-error/50 hover:bg-yoll-error/10 hover:text-yoll-error"
              data-stop-all
            >
              <Square className="h-3 w-3 fill-current" />
              {t("project.stopAll")}
            </button>
          )}
          {!(bees.length > 0 && running === bees.length) && (
            <button
              type="button"
              onClick={() => startAllOf(project.id)}
              className="flex shrink-0 items-center gap-1.5 rounded-md bg-yoll-accent px-3 py-1.5 text-[0.8125rem] font-medium text-yoll-bg transition-colors hover:bg-yoll-accent-hover"
              data-start-all
            >
              <Play className="h-3 w-3 fill-current" />
              {t("project.startAll")}
            </button>
          )}
        </header>

        {project.loadError !== undefined && (
          <div
            className="mb-6 whitespace-pre-wrap break-words rounded-lg border border-yoll-error/40 bg-yoll-error/10 px-4 py-3 font-mono text-xs text-yoll-error"
            data-load-error
          >
            {project.loadError}
          </div>
        )}

        <SettingGroup title={t("project.overview")} id="overview">
          <SettingRow label={t("project.directory")} description={project.path} id="directory">
            <div className="flex items-center gap-0.5">
              <IconButton
                label={t("project.copyPath")}
                icon={Copy}
                disabled={!hasPath}
                onClick={() => void copyText(project.path)}
                data-copy-path
              />
              <IconButton
                label={t("project.revealInFinder")}
                icon={FolderOpen}
                disabled={!hasPath}
                onClick={() => invoke("reveal_in_finder", { path: project.path }).catch(() => undefined)}
                data-reveal
              />
              <IconButton
                label={t("project.openInEditor")}
                icon={FileCode}
                disabled={!hasPath}
                onClick={() => invoke("open_in_editor", { path: project.path, editor }).catch(() => undefined)}
                data-open-editor
              />
            </div>
          </SettingRow>
          <SettingRow label={t("project.config")} description={t("project.configDesc")} id="config">
            <span className="rounded border border-yoll-border bg-yoll-bg px-2 py-0.5 font-mono text-xs text-yoll-text-muted">
              yoll.yml
            </span>
          </SettingRow>
          <SettingRow label={t("project.gitignoreYoll")} description={t("project.gitignoreYollDesc")} id="gitignore">
            <GitignoreSwitch dir={project.path} t={t} />
          </SettingRow>
          <SettingRow label={t("project.commandCount")} description={t("project.commandCountDesc")} id="count">
            <span className="text-[0.8125rem]">
              {running > 0 && (
                <>
                  <span className="text-yoll-success">{t("project.runningCount", { count: running, total: bees.length })}</span>
                  <span className="text-yoll-text-faint"> · </span>
                </>
              )}
              <span className="text-yoll-text-muted">
                {bees.length} {t("project.total")}
              </span>
            </span>
          </SettingRow>
        </SettingGroup>

        <SettingGroup title={t("project.settings")} id="settings">
          <SettingRow label={t("project.editor")} description={t("project.editorDesc")} id="editor">
            <OptionMenu options={EDITORS} value={editor} onChange={setEditor} id="editor" />
          </SettingRow>
          <ProjectIconSetting project={project} t={t} />
        </SettingGroup>

        <section className="mb-7" data-setting-group="commands">
          <div className="mb-2 flex items-center justify-between px-0.5">
            <h3 className="text-[0.6875rem] font-semibold uppercase tracking-[0.08em] text-yoll-text-faint">
              {t("sidebar.commands_section")}
            </h3>
            <button
              type="button"
              className="rounded px-1.5 py-0.5 text-xs font-medium text-yoll-accent transition-colors hover:bg-yoll-accent/10"
              onClick={() => useUIStore.getState().openAddCommand(project.id, "command")}
              data-add-command
            >
              {t("project.addCommand")}
            </button>
          </div>
          <div className="divide-y divide-yoll-border rounded-lg border border-yoll-border bg-yoll-surface" data-command-list>
            {commandBees.length === 0 ? (
              <div className="px-4 py-7 text-center text-[0.8125rem] text-yoll-text-faint">{t("project.noCommands")}</div>
            ) : (
              commandBees.map((bee) => <CommandSettingsRow key={bee.id} bee={bee} project={project} />)
            )}
          </div>
        </section>
      </div>
    </div>
  );
}
