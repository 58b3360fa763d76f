import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { projectVersion } from './project-version.mjs';

// Text waits for its face (the fonts block rather than flash a fallback),
// and the stylesheet asks for a face only once the script has built the
// page and laid it out. Asked for in the document's head, the fonts load
// while the script is still being compiled.
function preloadFonts(): Plugin {
  return {
    name: 'hollowmere-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        return Object.keys(context.bundle ?? {})
          .filter((file) => file.endsWith('.woff2'))
          .sort()
          .map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: './' + file, crossorigin: true },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [svelte(), preloadFonts()],
  define: { __HOLLOWMERE_VERSION__: JSON.stringify(projectVersion()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
  // The page's state runs under Vitest as it does in the window: client-side.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
}));
