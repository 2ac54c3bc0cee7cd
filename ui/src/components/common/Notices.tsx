import { X } from "lucide-react";
import { useTranslation } from "../../i18n";
import { useNoticeStore } from "../../stores/noticeStore";
import { IconButton } from "./IconButton";

/** The notices (stores/noticeStore.ts), across the window under the title bar, each until closed. */
export function Notices() {
  const { t } = useTranslation();
  const notices = useNoticeStore((s) => s.notices);
  const dismiss = useNoticeStore((s) => s.dismiss);
  if (notices.length === 0) return null;
  return (
    <div className="flex flex-col gap-1 border-b border-yoll-border bg-yoll-surface px-3 py-1.5" data-notices>
      {notices.map((n) => (
        <div key={n.key} role="alert" className="flex items-start gap-2" data-notice={n.key}>
          <span className="min-w-0 flex-1 whitespace-pre-wrap break-words pt-0.5 text-xs text-yoll-error" data-notice-text>
            {typeof n.text === "string" ? n.text : t(n.text.id, n.text.values)}
          </span>
          <IconButton icon={X} title={t("confirm.close")} onClick={() => dismiss(n.key)} />
        </div>
      ))}
    </div>
  );
}
