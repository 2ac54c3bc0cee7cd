import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { useTranslation } from "../../i18n";
import { IconButton } from "../../components/common/IconButton";
import { onWriteError } from "../../lib/beeActions";

/** The newest failed write to a bee, until dismissed; `clear` forgets it. */
export function useWriteError(beeId: string): { error: string | null; clear: () => void } {
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setError(null);
    return onWriteError(beeId, setError);
  }, [beeId]);
  return { error, clear: () => setError(null) };
}

/** A failed write (input the program did not take), over the foot of the terminal box. */
export function WriteErrorBanner({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  const { t } = useTranslation();
  return (
    <div
      role="alert"
      className="absolute bottom-2 left-3 right-3 z-20 flex items-start gap-2 rounded-md border border-yoll-error/40 bg-yoll-surface py-1.5 pl-3 pr-1 shadow-lg shadow-black/30"
      data-write-error
    >
      <span className="min-w-0 flex-1 whitespace-pre-wrap break-words pt-0.5 font-mono text-xs text-yoll-error">{error}</span>
      <IconButton icon={X} title={t("confirm.close")} onClick={onDismiss} />
    </div>
  );
}
