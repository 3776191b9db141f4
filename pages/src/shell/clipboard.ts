import { invoke } from "./core";

export function writeText(text: string): Promise<null> {
  return invoke<null>("plugin:clipboard-manager|write_text", { text });
}
