import claudeLogo from "../../assets/claude.webp";
import openaiLogo from "../../assets/openai.webp";
import geminiLogo from "../../assets/gemini.webp";
import opencodeLogo from "../../assets/opencode.webp";
import clineLogo from "../../assets/cline.webp";

export type AgentKind = "claude" | "codex" | "gemini" | "opencode" | "cline" | "aider" | "amp";

const kindsInOrder: AgentKind[] = ["claude", "codex", "gemini", "opencode", "cline", "aider", "amp"];

/** The first agent kind whose name the command contains (lower-cased), else null. */
export function detectAgentKind(command: string): AgentKind | null {
  const lower = command.toLowerCase();
  for (const kind of kindsInOrder) {
    if (lower.includes(kind)) return kind;
  }
  return null;
}

const avatarImages: Partial<Record<AgentKind, string>> = {
  claude: claudeLogo,
  codex: openaiLogo,
  gemini: geminiLogo,
  opencode: opencodeLogo,
  cline: clineLogo,
};

/** The avatar image of the command's agent kind, or null when it has none. */
export function avatarFor(command: string): string | null {
  const kind = detectAgentKind(command);
  return (kind && avatarImages[kind]) || null;
}

const statusDotClass: Record<string, string> = {
  running: "bg-yoll-success",
  stopped: "bg-yoll-text-faint",
  crashed: "bg-yoll-error",
};

/** An agent's logo, round, with a status dot at its lower right; nothing for kinds without one. */
export function AgentAvatar({ command, status, size = 18 }: { command: string; status: string; size?: number }) {
  const src = avatarFor(command);
  if (!src) return null;
  const dot = Math.max(6, Math.round(size * 0.38));
  return (
    <span
      className="relative inline-block shrink-0"
      style={{ width: size, height: size }}
      data-agent-kind={detectAgentKind(command) ?? undefined}
    >
      <img src={src} alt="" draggable={false} className="h-full w-full rounded-full object-cover" />
      <span
        data-status={status}
        className={`absolute rounded-full border border-yoll-surface-hover ${statusDotClass[status] ?? statusDotClass.stopped}`}
        style={{ width: dot, height: dot, right: -1, bottom: -1 }}
      />
    </span>
  );
}
