import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useTranslation } from "../../i18n";
import { IconButton } from "../../components/common/IconButton";
import type { TerminalSearch } from "./useTerminalSearch";

/** The search box over the top right of the terminal box. */
export function TerminalSearchBar({ search }: { search: TerminalSearch }) {
  const { t } = useTranslation();
  const { query, result } = search;
  return (
    <div
      className="absolute right-3 top-2 z-20 flex items-center gap-1 rounded-md border border-yoll-border bg-yoll-surface py-1 pl-2 pr-1 shadow-lg shadow-black/30"
      data-search-box
    >
      <input
        ref={search.inputRef}
        value={query}
        placeholder={t("terminal.search")}
        spellCheck={false}
        className="w-44 bg-transparent text-[0.8125rem] text-yoll-text outline-none placeholder:text-yoll-text-faint"
        onChange={(e) => search.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (e.shiftKey) search.previous();
            else search.next();
          } else if (e.key === "Escape") {
            e.preventDefault();
            search.close();
          }
        }}
      />
      {query && result && (
        <span className="min-w-[2.5rem] text-center font-mono text-[0.6875rem] text-yoll-text-faint" data-search-counter>
          {result.count === 0 ? "0/0" : `${result.index}/${result.count}`}
        </span>
      )}
      <IconButton icon={ChevronUp} title={t("terminal.searchPrev")} onClick={search.previous} />
      <IconButton icon={ChevronDown} title={t("terminal.searchNext")} onClick={search.next} />
      <IconButton icon={X} title={t("terminal.searchClose")} onClick={search.close} />
    </div>
  );
}
