// The PTY bridge's restart, loaded on demand: the sidebar's rows and the
// stopped view reach it through lib/beeActions.ts without pulling the
// bridge in where they load.
import { restartBee as restart } from "./usePtyBridge";

export function restartBee(beeId: string): void {
  restart(beeId);
}
