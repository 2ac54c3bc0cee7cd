// Turns a folder without a loadable yoll.yml into a project: the bees its
// stack suggests and the images it holds are offered, the user edits a
// display name, an icon and the bee rows, and the folder's first yoll.yml is
// written (writer C). A yoll.yml already there is never replaced silently:
// the dialog says so, asks before writing, and the old file is kept as
// yoll.yml.bak.
import { useEffect, useRef, useState } from "react";
import { AlertTriangle, ImageIcon, Plus, Trash2 } from "lucide-react";
import { ask, errorText, invoke } from "../../lib/shell";
import { loadProject } from "../../lib/projects";
import { serializeSetupConfig, type SetupRow } from "../../writers/yamlWriters";
import { useUIStore } from "../../stores/uiStore";
import { useTranslation } from "../../i18n";
import {
  CheckField,
  Dialog,
  DialogHeader,
  TextField,
  fieldClass,
  labelClass,
  primaryButtonClass,
  secondaryButtonClass,
} from "./Dialog";
import { SegmentedChoice } from "../settings/controls";

interface DetectedStack {
  name: string;
  bees: { name: string; command: string; type: string }[];
}

export interface ProjectImage {
  /** Relative to the folder, as listed. */
  path: string;
  /** The data URL read for it. */
  src: string;
}

/** A yoll.yml already in the folder: null when none, else why it did not load (null when it loads). */
type Existing = { error: string | null } | null;

/** The part of a folder path after its last "/" (the whole path when it holds none). */
export function lastSegment(path: string): string {
  const i = path.lastIndexOf("/");
  return i < 0 ? path : path.slice(i + 1);
}

async function existingConfig(configPath: string): Promise<Existing> {
  let there = false;
  try {
    there = (await invoke<boolean>("path_exists", { path: configPath })) === true;
  } catch {
    there = false;
  }
  if (!there) return null;
  try {
    await invoke("load_yoll_config", { path: configPath });
    return { error: null };
  } catch (e) {
    return { error: errorText(e) };
  }
}

/** Shown while the UI store holds a folder; creating loads the new file as a project. */
export function SetupProjectHost() {
  const dir = useUIStore((s) => s.setupProjectDir);
  if (dir === null) return null;
  return (
    <SetupProjectModal
      key={dir}
      projectDir={dir}
      onDone={(configPath) => {
        useUIStore.getState().closeSetupProject();
        void loadProject(configPath);
      }}
      onCancel={() => useUIStore.getState().closeSetupProject()}
    />
  );
}

const emptyRow = (): SetupRow => ({ name: "", command: "", type: "command", autoStart: false });

export function SetupProjectModal({
  projectDir,
  onDone,
  onCancel,
}: {
  projectDir: string;
  onDone: (configPath: string) => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const [loading, setLoading] = useState(true);
  const [displayName, setDisplayName] = useState("");
  const [icon, setIcon] = useState("");
  const [preview, setPreview] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [rows, setRows] = useState<SetupRow[]>([]);
  const [images, setImages] = useState<ProjectImage[]>([]);
  const [gitignore, setGitignore] = useState(false);
  const [existing, setExisting] = useState<Existing>(null);
  // Why the last "Create project" could not write the file.
  const [createError, setCreateError] = useState<string | null>(null);
  const creating = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const configPath = `${projectDir}/yoll.yml`;

  useEffect(() => {
    let live = true;
    void (async () => {
      const already = existingConfig(configPath);
      let name = "";
      let found: SetupRow[] = [];
      let failed = false;
      try {
        const stack = await invoke<DetectedStack>("detect_project_stack", { dir: projectDir });
        name = stack.name;
        found = stack.bees.map((b) => ({
          name: b.name,
          command: b.command,
          type: b.type === "agent" ? "agent" : "command",
          autoStart: true,
        }));
      } catch {
        failed = true;
      }
      let listed: ProjectImage[] = [];
      try {
        const paths = await invoke<string[]>("list_project_images", { dir: projectDir });
        const read = await Promise.all(
          paths.map((path) =>
            invoke<string>("read_image_base64", { path: `${projectDir}/${path}` }).then(
              (src) => ({ path, src }),
              () => null,
            ),
          ),
        );
        listed = read.filter((image): image is ProjectImage => image !== null);
      } catch {
        failed = true;
      }
      if (failed) name = lastSegment(projectDir);
      const there = await already;
      if (!live) return;
      setDisplayName(name);
      setRows(found);
      setImages(listed);
      setExisting(there);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [projectDir]);

  useEffect(() => {
    if (!loading) nameRef.current?.focus();
  }, [loading]);

  const create = async () => {
    if (creating.current || displayName.trim() === "") return;
    creating.current = true;
    try {
      let there = existing !== null;
      try {
        there = (await invoke<boolean>("path_exists", { path: configPath })) === true;
      } catch {
        // keep what the opening found
      }
      if (there) {
        let confirmed = false;
        try {
          confirmed = await ask(t("setup.replaceMessage", { path: configPath }), {
            title: t("setup.replaceTitle"),
            kind: "warning",
            okLabel: t("setup.replace"),
            cancelLabel: t("setup.cancel"),
          });
        } catch {
          confirmed = false;
        }
        if (!confirmed) return;
      }
      try {
        // Whatever is there by now is kept as yoll.yml.bak.
        await invoke("create_yoll_config", {
          path: configPath,
          configYaml: serializeSetupConfig(displayName, icon, rows),
          backup: true,
        });
      } catch (e) {
        setCreateError(errorText(e));
        return;
      }
      setCreateError(null);
      if (gitignore) await invoke("set_gitignore_yoll", { dir: projectDir, ignore: true }).catch(() => undefined);
      onDone(configPath);
    } finally {
      creating.current = false;
    }
  };

  const changeRow = (index: number, change: Partial<SetupRow>) =>
    setRows((all) => all.map((row, i) => (i === index ? { ...row, ...change } : row)));

  if (loading) {
    return (
      <div className="fixed inset-0 z-[900] flex items-center justify-center bg-black/50" data-dialog="setup-project" data-loading>
        <div className="flex items-center gap-3 rounded-xl border border-yoll-border bg-yoll-surface px-5 py-4 shadow-2xl shadow-black/40">
          <span className="h-3.5 w-3.5 animate-spin rounded-full border-2 border-yoll-accent border-t-transparent" />
          <span className="text-[0.8125rem] text-yoll-text-muted">{t("setup.detecting")}</span>
        </div>
      </div>
    );
  }

  return (
    <Dialog id="setup-project" width={520} onBackdrop={onCancel} onEscape={onCancel} className="max-h-[85vh]">
      <DialogHeader title={t("setup.title")} onClose={onCancel} closeLabel={t("setup.cancel")} />
      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-5 py-4" data-setup-body>
        {existing !== null && (
          <div
            className="flex gap-2.5 rounded-lg border border-yoll-warning/40 bg-yoll-warning/10 px-3 py-2.5"
            data-existing-config
          >
            <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0 text-yoll-warning" />
            <div className="min-w-0 text-xs leading-relaxed text-yoll-text-muted">
              <div className="font-medium text-yoll-text">{t("setup.existingFile")}</div>
              {existing.error && (
                <div className="mt-1 whitespace-pre-wrap break-words font-mono text-[0.6875rem] text-yoll-error" data-existing-error>
                  {existing.error}
                </div>
              )}
              <div className="mt-1">{t("setup.existingKept")}</div>
            </div>
          </div>
        )}

        <TextField
          label={t("setup.displayName")}
          ref={nameRef}
          value={displayName}
          onChange={(e) => setDisplayName(e.target.value)}
          className={fieldClass}
          data-field="display-name"
        />

        <div>
          <span className={labelClass}>{t("setup.icon")}</span>
          <div className="relative flex items-center gap-3">
            {icon && preview && (
              <img src={preview} alt="" className="h-8 w-8 rounded object-contain" draggable={false} data-icon-preview />
            )}
            <button
              type="button"
              onClick={() => setMenuOpen((o) => !o)}
              className="flex shrink-0 items-center gap-1.5 rounded-md border border-yoll-border px-3 py-1.5 text-[0.8125rem] text-yoll-text-muted transition-colors hover:border-yoll-border-hover hover:bg-yoll-surface-hover hover:text-yoll-text"
              data-choose-icon
            >
              <ImageIcon className="h-3.5 w-3.5" />
              {icon ? t("setup.change") : t("setup.chooseIcon")}
            </button>
            {icon && (
              <span className="min-w-0 truncate font-mono text-xs text-yoll-text-faint" title={icon} data-icon-path>
                {icon}
              </span>
            )}
            {menuOpen && (
              <div
                className="absolute left-0 top-full z-10 mt-1 max-h-48 w-64 overflow-y-auto rounded-lg border border-yoll-border bg-yoll-surface p-1 shadow-xl shadow-black/30"
                data-image-menu
              >
                {images.length === 0 ? (
                  <div className="px-2.5 py-2 text-xs text-yoll-text-faint">{t("project.noImages")}</div>
                ) : (
                  <>
                    {icon && (
                      <button
                        type="button"
                        onClick={() => {
                          setIcon("");
                          setPreview(null);
                          setMenuOpen(false);
                        }}
                        className="flex w-full items-center rounded-md px-2.5 py-1.5 text-left text-xs text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
                        data-image-none
                      >
                        {t("setup.none")}
                      </button>
                    )}
                    {images.map((image) => (
                      <button
                        key={image.path}
                        type="button"
                        onClick={() => {
                          setIcon(image.path);
                          setPreview(image.src);
                          setMenuOpen(false);
                        }}
                        className={`flex w-full items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-xs transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text ${
                          image.path === icon ? "text-yoll-accent" : "text-yoll-text-muted"
                        }`}
                        data-image={image.path}
                      >
                        <img src={image.src} alt="" className="h-5 w-5 shrink-0 rounded-sm object-contain" draggable={false} />
                        <span className="min-w-0 truncate font-mono">{image.path}</span>
                      </button>
                    ))}
                  </>
                )}
              </div>
            )}
          </div>
        </div>

        <div>
          <span className={labelClass}>{t("setup.directory")}</span>
          <div
            className="truncate rounded-md border border-yoll-border bg-yoll-bg/60 px-3 py-1.5 font-mono text-xs text-yoll-text-muted"
            title={projectDir}
            data-directory
          >
            {projectDir}
          </div>
        </div>

        <div>
          <div className="mb-1.5 flex items-center justify-between">
            <span className="text-xs font-medium text-yoll-text-muted">
              {t("setup.commands")} <span className="font-normal text-yoll-text-faint">{t("setup.commandsHint")}</span>
            </span>
            <button
              type="button"
              onClick={() => setRows((all) => [...all, emptyRow()])}
              className="flex items-center gap-1 rounded px-1.5 py-0.5 text-xs font-medium text-yoll-accent transition-colors hover:bg-yoll-accent/10"
              data-add-row
            >
              <Plus className="h-3 w-3" />
              {t("setup.add")}
            </button>
          </div>
          {rows.length === 0 ? (
            <div className="rounded-lg border border-dashed border-yoll-border px-4 py-5 text-center" data-no-commands>
              <div className="text-[0.8125rem] text-yoll-text-faint">{t("setup.noCommands")}</div>
              <button
                type="button"
                onClick={() => setRows([emptyRow()])}
                className="mt-1.5 text-xs font-medium text-yoll-accent hover:underline"
                data-add-first-row
              >
                {t("setup.addCommand")}
              </button>
            </div>
          ) : (
            <div className="space-y-2">
              {rows.map((row, index) => (
                <div key={index} className="space-y-2 rounded-lg border border-yoll-border bg-yoll-bg/40 p-2.5" data-setup-row={index}>
                  <div className="flex items-center gap-2">
                    <input
                      value={row.name}
                      spellCheck={false}
                      placeholder={t("setup.namePlaceholder")}
                      onChange={(e) => changeRow(index, { name: e.target.value })}
                      className={`${fieldClass} min-w-0 flex-1`}
                      data-row-field="name"
                    />
                    <div className="shrink-0" data-row-type>
                      <SegmentedChoice<SetupRow["type"]>
                        choices={[
                          { value: "command", label: t("setup.commandType") },
                          { value: "agent", label: t("setup.agentType") },
                        ]}
                        value={row.type}
                        onChange={(type) => changeRow(index, { type })}
                      />
                    </div>
                    <button
                      type="button"
                      title={t("setup.remove")}
                      aria-label={t("setup.remove")}
                      onClick={() => setRows((all) => all.filter((_, i) => i !== index))}
                      className="shrink-0 rounded-md p-1.5 text-yoll-text-faint transition-colors hover:bg-yoll-error/10 hover:text-yoll-error"
                      data-row-remove
                    >
                      <Trash2 className="h-3.5 w-3.5" />
                    </button>
                  </div>
                  <div className="flex items-center gap-3">
                    <input
                      value={row.command}
                      spellCheck={false}
                      placeholder={t("setup.commandPlaceholder")}
                      onChange={(e) => changeRow(index, { command: e.target.value })}
                      className={`${fieldClass} min-w-0 flex-1 font-mono`}
                      data-row-field="command"
                    />
                    <CheckField
                      small
                      className="shrink-0"
                      label={t("setup.autoStart")}
                      checked={row.autoStart}
                      onChange={(e) => changeRow(index, { autoStart: e.target.checked })}
                      data-row-field="auto-start"
                    />
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
      </div>
      {createError !== null && (
        <div role="alert" className="shrink-0 break-words border-t border-yoll-border px-5 py-2 text-xs text-yoll-error" data-create-error>
          {createError}
        </div>
      )}
      <div className="flex shrink-0 items-center gap-2 border-t border-yoll-border px-5 py-3">
        <CheckField
          small
          className="mr-auto min-w-0"
          label={<span className="truncate">{t("setup.gitignoreYoll")}</span>}
          checked={gitignore}
          onChange={(e) => setGitignore(e.target.checked)}
          data-gitignore
        />
        <button type="button" className={secondaryButtonClass} onClick={onCancel} data-cancel>
          {t("setup.cancel")}
        </button>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={displayName.trim() === ""}
          onClick={() => void create()}
          data-create
        >
          {t("setup.create")}
        </button>
      </div>
    </Dialog>
  );
}
