// One row of the history as get_history sends it.
export type HistoryEntry = {
  id: number;
  text: string;
  model: string;
  timestamp: number;
  duration_ms?: number | null;
  audio_path?: string | null;
};
