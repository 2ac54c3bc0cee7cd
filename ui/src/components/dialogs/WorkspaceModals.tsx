import { useEffect, useRef, useState } from "react";
import { Layers, X } from "lucide-react";
import { useSettingsStore } from "../../stores/settingsStore";
import { useUIStore } from "../../stores/uiStore";
import { useProjectStore } from "../../stores/projectStore";
import { makeWorkspaceId } from "../../lib/ids";
import { useTranslation } from "../../i18n";
import { useLayer } from "../../hooks/useLayer";

/** Adds a workspace of that (trimmed, non-empty) name, makes it active and clears the selection. */
function createWorkspace(name: string): boolean {
  const trimmed = name.trim();
  if (!trimmed) return false;
  const settings = useSettingsStore.getState();
  const id = makeWorkspaceId(trimmed);
  settings.addWorkspace({ id, name: trimmed, projectPaths: [] });
  settings.setActiveWorkspaceId(id);
  useUIStore.getState().clearActiveBee();
  useProjectStore.setState({ activeProjectId: null });
  return true;
}

const backdrop = "fixed inset-0 z-[900] flex items-center justify-center bg-black/50";
const panel = "rounded-xl border border-yoll-border bg-yoll-surface shadow-2xl shadow-black/40";
const field =
  "w-full rounded-md border border-yoll-border bg-yoll-bg px-3 py-2 text-sm text-yoll-text outline-none transition-colors placeholder:text-yoll-text-faint focus:border-yoll-accent";
const primaryButton =
  "rounded-md bg-yoll-accent px-4 py-2 text-sm font-medium text-yoll-bg transition-colors hover:bg-yoll-accent-hover disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-yoll-accent";

/** The first-start dialog: cannot be dismissed until a first workspace is named. */
export function WorkspaceOnboardingModal() {
  const { t } = useTranslation();
  const open = useUIStore((s) => s.workspaceOnboardingOpen);
  const close = useUIStore((s) => s.closeWorkspaceOnboarding);
  const [name, setName] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  // It cannot be dismissed: Escape does nothing.
  const panelRef = useRef<HTMLDivElement>(null);
  useLayer(panelRef, { modal: true, open, onEscape: () => undefined });

  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open]);

  if (!open) return null;
  const submit = () => {
    if (createWorkspace(name)) {
      setName("");
      close();
    }
  };

  return (
    <div className={backdrop} data-dialog="workspace-onboarding">
      <div ref={panelRef} className={`${panel} w-[420px] max-w-[calc(100vw-2rem)] p-6`} role="dialog" aria-modal="true">
        <div className="mb-5 flex items-start gap-3">
          <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-yoll-accent/15 text-yoll-accent">
            <Layers className="h-[18px] w-[18px]" />
          </div>
          <div className="min-w-0">
            <h2 className="text-base font-semibold text-yoll-text">{t("workspace.onboarding.title")}</h2>
            <p className="mt-1 text-[0.8125rem] leading-relaxed text-yoll-text-muted">
              {t("workspace.onboarding.description")}
            </p>
          </div>
        </div>
        <input
          ref={inputRef}
          value={name}
          placeholder={t("workspace.onboarding.namePlaceholder")}
          className={field}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" className={`${primaryButton} mt-4 w-full`} disabled={!name.trim()} onClick={submit}>
          {t("workspace.onboarding.create")}
        </button>
      </div>
    </div>
  );
}

/** Create, rename or delete a workspace, by the UI store's `workspaceManageModal`. */
export function WorkspaceManageModal() {
  const { t } = useTranslation();
  const modal = useUIStore((s) => s.workspaceManageModal);
  const close = useUIStore((s) => s.closeWorkspaceManage);
  const workspaces = useSettingsStore((s) => s.workspaces);
  const mode = modal?.mode ?? null;
  const workspaceId = modal?.workspaceId ?? null;
  const workspace = workspaceId ? workspaces.find((w) => w.id === workspaceId) : undefined;
  const [name, setName] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useLayer(panelRef, { modal: true, open: mode !== null, onEscape: close });

  // Reset the typed name whenever the mode or the named workspace changes.
  const workspaceName = workspace?.name;
  useEffect(() => {
    setName(mode === "rename" && workspaceName !== undefined ? workspaceName : "");
  }, [mode, workspaceId]);

  useEffect(() => {
    if (modal && mode !== "delete") {
      inputRef.current?.focus();
      inputRef.current?.select();
    } else if (modal) {
      panelRef.current?.focus();
    }
  }, [modal, mode]);

  if (!modal || !mode) return null;

  const confirm = () => {
    if (mode === "create") {
      if (createWorkspace(name)) close();
    } else if (mode === "rename") {
      const trimmed = name.trim();
      if (!trimmed) return;
      if (workspaceId) useSettingsStore.getState().renameWorkspace(workspaceId, trimmed);
      close();
    } else {
      if (workspaceId) useSettingsStore.getState().deleteWorkspace(workspaceId);
      close();
    }
  };

  const title =
    mode === "create"
      ? t("workspace.manage.createTitle")
      : mode === "rename"
        ? t("workspace.manage.renameTitle")
        : t("workspace.manage.deleteTitle");
  const confirmLabel =
    mode === "create"
      ? t("workspace.manage.create")
      : mode === "rename"
        ? t("workspace.manage.rename")
        : t("workspace.manage.delete");
  const confirmClass =
    mode === "delete"
      ? "rounded-md bg-yoll-error px-4 py-2 text-sm font-medium text-white transition-colors hover:opacity-90"
      : primaryButton;

  return (
    <div className={backdrop} data-dialog="workspace-manage" data-mode={mode}>
      <div
        ref={panelRef}
        tabIndex={-1}
        className={`${panel} w-[400px] max-w-[calc(100vw-2rem)] outline-none`}
        role="dialog"
        aria-modal="true"
      >
        <div className="flex items-center justify-between border-b border-yoll-border px-5 py-3.5">
          <h2 className="text-[0.9375rem] font-semibold text-yoll-text">{title}</h2>
          <button
            type="button"
            aria-label={t("workspace.manage.cancel")}
            data-close
            className="rounded-md p-1 text-yoll-text-faint transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
            onClick={close}
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="px-5 py-4">
          {mode === "delete" ? (
            <p className="text-sm leading-relaxed text-yoll-text-muted">{t("workspace.manage.deleteConfirm")}</p>
          ) : (
            <input
              ref={inputRef}
              value={name}
              placeholder={t("workspace.manage.namePlaceholder")}
              className={field}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  confirm();
                }
              }}
            />
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-yoll-border px-5 py-3">
          <button
            type="button"
            className="rounded-md px-4 py-2 text-sm text-yoll-text-muted transition-colors hover:bg-yoll-surface-hover hover:text-yoll-text"
            onClick={close}
          >
            {t("workspace.manage.cancel")}
          </button>
          <button
            type="button"
            className={confirmClass}
            disabled={mode !== "delete" && !name.trim()}
            onClick={confirm}
            data-confirm
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
