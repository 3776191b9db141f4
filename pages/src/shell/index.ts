export { invoke, type InvokeArgs } from "./core";
export { listen, unlisten, type Event, type EventCallback, type UnlistenFn } from "./event";
export * as appWindow from "./window";
export { writeText } from "./clipboard";
