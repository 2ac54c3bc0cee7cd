// Loaded on demand: the file dialog's open operation.
import { openDialog } from "../shell";
import type { OpenDialogOptions } from "../quorvala-bridge";

export function open(options?: OpenDialogOptions): Promise<string | string[] | null> {
  return openDialog(options);
}
