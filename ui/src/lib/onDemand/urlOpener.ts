// Loaded on demand: opening an address with the system's default handler.
import { openUrl as open } from "../shell";

export function openUrl(url: string): Promise<void> {
  return open(url);
}
