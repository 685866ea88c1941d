// The page's terminal calls, one after another. The native side keeps a single shell for the
// whole program, so a view that goes away and the view that comes next share it: the kill
// of the first must be answered before the spawn of the second is sent, or a kill handled
// late would end the new shell. One queue keeps every call in the order it was made.
import { terminalKill, terminalResize, terminalSpawn, terminalWrite } from '../../bridge/commands';

let tail: Promise<unknown> = Promise.resolve();

function inTurn<T>(call: () => Promise<T>): Promise<T> {
  const result = tail.then(call);
  tail = result.catch(() => undefined);
  return result;
}

/** Settles with the spawn's outcome, the only terminal call a view waits for. */
export const spawnShell = () => inTurn(terminalSpawn);

// The others are not awaited, and their failures are of no interest to the view.
const ignore = () => undefined;
export const writeToShell = (data: number[]) => void inTurn(() => terminalWrite(data)).catch(ignore);
export const resizeShell = (cols: number, rows: number) => void inTurn(() => terminalResize(cols, rows)).catch(ignore);
export const killShell = () => void inTurn(terminalKill).catch(ignore);
