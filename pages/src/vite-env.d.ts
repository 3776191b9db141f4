/// <reference types="vite/client" />

// The program's built-in default web page, handed over by the build (vite.config.ts).
declare const __QUORVEL_DEFAULT_WEB_URL__: string;
