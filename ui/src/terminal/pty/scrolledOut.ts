// Output that scrolls out of the emulator's scrollback before it is ever
// drawn need not be parsed at all. A flood of plain lines (a `cat` of a big
// file, a chatty build) is parsed at some 30-40 MB/s, while most of it ends
// up past the 1000 lines of scrollback before the next drawing: those lines
// are skipped, and the emulator ends in exactly the state that parsing them
// would have left.
//
// Why that holds: the skipped stretch is plain text (printable ASCII, tabs,
// CR, LF) ending in CR LF, so it changes nothing but the rows it is printed
// on, and leaves the cursor at column 0 (a CR in its place does the same).
// What follows it is counted: each LF moves the cursor one row down, or
// scrolls at the bottom of the screen. Once as many LFs as the buffer has
// lines (scrollback and screen) have scrolled at the bottom, every line of
// the buffer is one made afresh by those scrolls and written the same way
// whether the stretch was parsed or not: the skipped rows, and whatever the
// cursor left behind on its way down, have been trimmed away. So the lines
// needed are the cursor's way down to the bottom plus the buffer's lines.
// A view scrolled up by the user keeps its place while the buffer fills,
// then moves up a line per trimmed line: as many trims as the buffer has
// lines bring it to the top either way. Selections, markers and hyperlinks
// on trimmed lines go with them alike. The same holds in the alternate
// buffer (no scrollback), in insert mode and without autowrap.
//
// Only when nothing can tell: the emulator draws nothing (out of view,
// never opened, or held while flooded), all it was given is parsed and its
// parser waits between sequences (a sequence cut off at the end of the last
// piece would take the skipped bytes as its own), the scroll region is the
// whole screen (rows above or below it keep what is printed there), and no
// screen reader hears each character. Built on the emulator's inner objects
// of the version we ship; where they are not there, nothing is skipped.
export interface OutputSkipper {
  /**
   * Looks at `chunks` (one stretch, in order, to be written next): `skip` is
   * how many bytes at its start can be replaced by a single carriage return,
   * leaving the emulator as parsing them would (0 when none); `plain` that
   * what is left is plain lines the emulator is in a state to skip, which
   * more lines after them would let go unparsed too.
   */
  scan(chunks: readonly Uint8Array[]): { skip: number; plain: boolean };
}

interface BufferInner {
  y: number;
  scrollTop: number;
  scrollBottom: number;
  lines: { maxLength: number };
}

interface InputHandlerInner {
  _parser: { currentState: number };
  _parseStack: { paused: boolean };
  _bufferService: { rows: number; buffer: BufferInner };
  _optionsService: { rawOptions: { screenReaderMode: boolean } };
}

interface CoreInner {
  _inputHandler?: InputHandlerInner;
  _writeBuffer?: { _writeBuffer: unknown[] };
  _renderService?: { _isPaused: boolean };
}

const CR = 0x0d;
const LF = 0x0a;

/** Printable ASCII, tab, CR and LF: bytes that only print on or move between rows. */
const PLAIN = new Uint8Array(256);
PLAIN.fill(1, 0x20, 0x7f);
PLAIN[0x09] = PLAIN[LF] = PLAIN[CR] = 1;

/** The skipper of `term`, or null where its inner objects are not what we know. */
export function outputSkipper(term: object): OutputSkipper | null {
  const core = (term as unknown as { _core?: CoreInner })._core;
  const input = core?._inputHandler;
  const writeBuffer = core?._writeBuffer;
  if (
    !core ||
    !input ||
    !Array.isArray(writeBuffer?._writeBuffer) ||
    typeof input._parser?.currentState !== "number" ||
    typeof input._parseStack?.paused !== "boolean" ||
    typeof input._bufferService?.buffer?.lines?.maxLength !== "number" ||
    typeof input._bufferService.buffer.scrollBottom !== "number" ||
    typeof input._optionsService?.rawOptions !== "object"
  ) {
    return null;
  }

  /** LFs that must follow the skipped stretch; 0 when nothing may be skipped now. */
  const linesNeeded = (): number => {
    const render = core._renderService;
    if (render && !render._isPaused) return 0;
    if (writeBuffer!._writeBuffer.length > 0 || input._parseStack.paused) return 0;
    if (input._parser.currentState !== 0) return 0; // the ground state
    const service = input._bufferService;
    const buffer = service.buffer;
    if (buffer.scrollTop !== 0 || buffer.scrollBottom !== service.rows - 1) return 0;
    if (input._optionsService.rawOptions.screenReaderMode) return 0;
    return buffer.lines.maxLength + (service.rows - 1 - buffer.y);
  };

  return {
    scan(chunks) {
      const needed = linesNeeded();
      if (needed === 0) return { skip: 0, plain: false };

      // The plain stretch at the start: it ends in chunks[last], which
      // begins at lastStart, at plainEnd.
      let plainEnd = 0;
      let last = 0;
      let lastStart = 0;
      scan: for (; last < chunks.length; last++) {
        const c = chunks[last];
        lastStart = plainEnd;
        for (let i = 0; i < c.length; i++) {
          if (PLAIN[c[i]] === 0) {
            plainEnd += i;
            break scan;
          }
        }
        plainEnd += c.length;
      }
      const plain = last === chunks.length;
      // Each line takes at least its LF and its CR.
      if (plainEnd < 2 * needed + 2) return { skip: 0, plain };
      if (plain) {
        last--;
        lastStart = plainEnd - chunks[last].length;
      }

      // Back from its end: the latest CR LF with enough LFs after it.
      let lfs = 0; // LFs after the byte after the current one
      let nextIsLf = false;
      let start = lastStart; // where chunks[k] begins in the stretch
      for (let k = last; k >= 0; k--) {
        const c = chunks[k];
        if (k < last) start -= c.length;
        for (let i = (k === last ? plainEnd - lastStart : c.length) - 1; i >= 0; i--) {
          const b = c[i];
          if (nextIsLf) {
            if (b === CR && lfs >= needed) return { skip: start + i + 2, plain };
            lfs++;
          }
          nextIsLf = b === LF;
        }
      }
      return { skip: 0, plain };
    },
  };
}
