import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Two documents: the main page and the overlay page. The code both share (React and the
// page-side shell library) goes into one chunk named "event" so each page loads it once.
export default defineConfig({
  plugins: [react()],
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
              test: /node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/]shell[\\/]|rolldown[\\/]runtime/,
            },
          ],
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
