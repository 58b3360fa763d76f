/// <reference types="svelte" />
/// <reference types="vite/client" />

// The project's version, from CMakeLists.txt (see vite.config.ts).
declare const __HOLLOWMERE_VERSION__: string;
