import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page that the web-page shortcut opens when none is set is a build setting of the
// program (the CMake cache variable QUORVEL_DEFAULT_WEB_URL). CMake hands its value to this
// build, so the settings view shows the page the program really opens; a page build
// without it would bake in a value of its own, so it is refused. Page tests also run
// without CMake and then get a stand-in.
const default_web_url = process.env.QUORVEL_DEFAULT_WEB_URL;
const STAND_IN_WEB_URL = "https://default-web-url.invalid/";

// Two documents: the main page and the overlay page. The code both share goes into named
// chunks so each page loads it once: "event" (React, the page-side shell library, the
// command table and the event hook) and "translations" (the translation layer and its
// tables, which the overlay needs for its error texts).
export default defineConfig(({ command }) => {
  if (command === "build" && !default_web_url) {
    throw new Error("QUORVEL_DEFAULT_WEB_URL is not set: the pages are built by CMake, which passes it");
  }
  return {
    plugins: [react()],
    define: { __QUORVEL_DEFAULT_WEB_URL__: JSON.stringify(default_web_url ?? STAND_IN_WEB_URL) },
    base: "/",
    server: { port: 1420, strictPort: true },
    build: {
      outDir: "dist",
      emptyOutDir: true,
      assetsInlineLimit: 0,
      // WebKitGTK supports module preloading itself.
      modulePreload: { polyfill: false },
      rolldownOptions: {
        input: {
          main: "index.html",
          overlay: "src/overlay/index.html",
        },
        output: {
          advancedChunks: {
            groups: [
              {
                name: "event",
                test: /node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/](shell[\\/]|commands\.ts$|hooks[\\/]use_events\.ts$)|rolldown[\\/]runtime/,
              },
              {
                name: "translations",
                test: /node_modules[\\/](i18next|react-i18next)[\\/]|[\\/]src[\\/](i18n\.ts$|locales[\\/]|components[\\/]LanguageSync\.tsx$)/,
              },
            ],
          },
        },
      },
    },
    test: {
      environment: "node",
      include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
      // No test waits on the wall clock (the page views run on fake timers), so a
      // wall-clock limit measures only how busy the machine is: the default 5 s failed the
      // first render of a view on a loaded CI machine.
      testTimeout: 60_000,
      hookTimeout: 60_000,
      // Each file runs in a fresh worker all the same (isolation is kept); a thread starts
      // cheaper than a forked process, which counts on a machine of two cores.
      pool: "threads",
    },
  };
});
