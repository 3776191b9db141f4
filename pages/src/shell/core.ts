// Calls into native code.
//
// A call posts {id, cmd, args} to the WebKit script message handler "quorvel"; the native
// side answers the returned promise exactly once: resolved with the reply's JSON value,
// or rejected with the error text. invoke() rejects with that text as a plain string, so
// pages can show it as it is.
//
// Names starting with "plugin:" ("plugin:window|set_size") are the shell's own facility
// operations, checked against the capability; every other name is a program command.

type ScriptMessageHandler = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  }
}

export type InvokeArgs = Record<string, unknown>;

export const HANDLER_NAME = "quorvel";

let nextCallId = 1;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) {
    throw "the native shell is not available";
  }
  const id = nextCallId++;
  try {
    return (await handler.postMessage({ id, cmd, args })) as T;
  } catch (error) {
    throw errorText(error);
  }
}
