// The CSS font family of each terminal font setting.

export const terminalFontFamilies: Record<string, string> = {
  "System default": "ui-monospace, SFMono-Regular, 'SF Mono', Menlo, Consolas, 'Liberation Mono', monospace",
  "JetBrains Mono": "'JetBrains Mono', monospace",
  "Fira Code": "'Fira Code', monospace",
  "Dank Mono": "'Dank Mono', monospace",
  "Cascadia Code": "'Cascadia Code', monospace",
  "SF Mono": "'SF Mono', SFMono-Regular, monospace",
};

export function terminalFontFamily(setting: string): string {
  return Object.prototype.hasOwnProperty.call(terminalFontFamilies, setting)
    ? terminalFontFamilies[setting]
    : terminalFontFamilies["System default"];
}
