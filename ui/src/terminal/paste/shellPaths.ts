// Dropped paths: which ones are images, and how a path is typed into a shell.

const imageExtension = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;

export function isImagePath(path: string): boolean {
  return imageExtension.test(path);
}

// Characters that a shell never treats specially anywhere in a word.
const plainPath = /^[A-Za-z0-9_./+,:@%-]+$/;

/**
 * A path as it is typed into a shell: unchanged when it holds only plain
 * characters, otherwise inside single quotes, so that no character of the name
 * ($, backquotes, ;, |, &, globs, blanks …) can be taken as shell syntax. A
 * single quote is written as '\'' and a control character (line breaks
 * included) as a $'\xNN' piece, so that the text holds no raw line break that
 * would end the command line early.
 */
export function quotePathForShell(path: string): string {
  if (path !== "" && plainPath.test(path)) return path;
  let out = "";
  let inQuotes = false;
  const openQuotes = () => {
    if (!inQuotes) {
      out += "'";
      inQuotes = true;
    }
  };
  const closeQuotes = () => {
    if (inQuotes) {
      out += "'";
      inQuotes = false;
    }
  };
  for (const ch of path) {
    const code = ch.codePointAt(0)!;
    if (ch === "'") {
      closeQuotes();
      out += "\\'";
    } else if (code < 0x20 || code === 0x7f) {
      closeQuotes();
      out += `$'\\x${code.toString(16).padStart(2, "0")}'`;
    } else {
      openQuotes();
      out += ch;
    }
  }
  closeQuotes();
  return out === "" ? "''" : out;
}
