import { useTranslation } from "react-i18next";
import logo from "../assets/logo.png";
import type { AppSettings } from "../settings";
import type { HistoryEntry } from "../history";
import type { HistoryList } from "../hooks/use_history";
import type { Update } from "../hooks/use_update";
import { format_shortcut_label } from "../format/labels";
import {
  error_row_text,
  format_duration,
  format_history_time,
  is_error_text,
  row_display_text,
} from "../format/history";
import { CopyIcon, DeleteIcon, RetryIcon, SpinnerIcon } from "./icons";

export const HISTORY_ROWS_SHOWN = 100;

export type HistoryViewProps = HistoryList &
  Update & {
    settings: AppSettings;
    error_message: string | null;
    on_settings: () => void;
  };

function IconButton({
  title,
  onClick,
  active = false,
  children,
}: {
  title: string;
  onClick: () => void;
  active?: boolean;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="flex h-6 w-6 items-center justify-center rounded-md"
      style={active ? { background: "var(--accent)", color: "#fff" } : { color: "var(--text-secondary)" }}
    >
      {children}
    </button>
  );
}

// The spinning arc of a row whose retry is running: no button, so a click (or a key typed
// into the page) cannot start the same retry again.
function RetryingMark() {
  return (
    <span
      title="Retry"
      aria-busy="true"
      className="flex h-6 w-6 items-center justify-center"
      style={{ color: "var(--text-secondary)" }}
    >
      <SpinnerIcon />
    </span>
  );
}

function HistoryRow({ entry, props }: { entry: HistoryEntry; props: HistoryViewProps }) {
  const error = is_error_text(entry.text);
  const expanded = props.expanded_id === entry.id;
  return (
    <li
      className="card flex flex-col gap-2"
      data-testid="history-row"
      style={error ? { border: "1px solid var(--error-border)" } : undefined}
    >
      {error ? (
        <div className="text-xs" style={{ color: "var(--error)" }}>
          {error_row_text(entry.text)}
        </div>
      ) : (
        <div
          className="history-text whitespace-pre-wrap break-words text-sm"
          onClick={() => props.on_toggle_expanded(entry.id)}
        >
          {row_display_text(entry.text, expanded)}
        </div>
      )}
      <div className="flex items-center justify-between gap-2">
        <div className="flex items-center gap-2 text-xs">
          {entry.duration_ms ? (
            <span className="rounded px-1.5 py-0.5" style={{ background: "var(--border)" }}>
              {format_duration(entry.duration_ms)}
            </span>
          ) : null}
          <span style={{ color: "var(--text-secondary)" }}>{format_history_time(entry.timestamp)}</span>
        </div>
        <div className="flex items-center gap-1">
          {!error && (
            <IconButton title="Copy" active={props.copied_id === entry.id} onClick={() => props.on_copy(entry)}>
              <CopyIcon />
            </IconButton>
          )}
          {entry.audio_path &&
            (props.retrying_ids.has(entry.id) ? (
              <RetryingMark />
            ) : (
              <IconButton title="Retry" onClick={() => props.on_retry(entry)}>
                <RetryIcon />
              </IconButton>
            ))}
          <IconButton title="Delete" onClick={() => props.on_delete(entry)}>
            <DeleteIcon />
          </IconButton>
        </div>
      </div>
    </li>
  );
}

function HistoryHeader({ props }: { props: HistoryViewProps }) {
  const { t } = useTranslation();
  return (
    <header className="mb-3 flex items-center gap-2">
      <img src={logo} alt="" width={24} height={24} className="h-6 w-6" />
      <h1 className="m-0 flex-1 text-base font-semibold">Quorvel</h1>
      {props.history.length > 0 && (
        <button
          type="button"
          onClick={props.on_clear}
          className="rounded-md px-2 py-0.5 text-xs"
          style={{ color: "var(--text-secondary)", background: "var(--card)", border: "1px solid var(--border)" }}
        >
          {t("history.action.clear")}
        </button>
      )}
      <button type="button" aria-label="settings" onClick={props.on_settings} className="text-lg leading-none">
        ⚙
      </button>
    </header>
  );
}

// The same English texts in every interface language.
function UpdateBanner({ update_version, restart_busy, on_restart }: Update) {
  if (update_version === null) return null;
  return (
    <div
      role="status"
      className="mb-3 flex items-center justify-between gap-2 rounded-xl px-3 py-2 text-sm"
      style={{ color: "var(--success)", background: "var(--success-bg)", border: "1px solid var(--success-border)" }}
    >
      <span>{`v${update_version} ready`}</span>
      <button
        type="button"
        onClick={on_restart}
        className="rounded-md px-2 py-1 text-xs text-white"
        style={{ background: "var(--accent)" }}
      >
        {restart_busy ? "Recording..." : "Restart to update"}
      </button>
    </div>
  );
}

function EmptyHistory({ settings }: { settings: AppSettings }) {
  const { t } = useTranslation();
  return (
    <div className="py-16 text-center">
      <div className="text-sm">{t("history.empty")}</div>
      <div className="mt-1 text-xs" style={{ color: "var(--text-secondary)" }}>
        {t("history.empty_hint", { shortcut: format_shortcut_label(settings.shortcut ?? "", settings.ptt_key) })}
      </div>
    </div>
  );
}

export default function HistoryView(props: HistoryViewProps) {
  const { history } = props;
  return (
    <div className="view min-h-0 flex-1">
      <HistoryHeader props={props} />
      <UpdateBanner {...props} />
      <div className="min-h-0 flex-1 overflow-y-auto">
        {props.error_message !== null && (
          <div
            role="alert"
            className="mb-3 rounded-xl px-3 py-2 text-sm"
            style={{ color: "var(--error)", background: "var(--error-bg)", border: "1px solid var(--error-border)" }}
          >
            {props.error_message}
          </div>
        )}
        {history.length === 0 ? (
          <EmptyHistory settings={props.settings} />
        ) : (
          <ul className="m-0 flex list-none flex-col gap-2 p-0">
            {history.slice(0, HISTORY_ROWS_SHOWN).map((entry) => (
              <HistoryRow key={entry.id} entry={entry} props={props} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
