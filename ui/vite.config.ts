import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The shell embeds every file of dist/ and serves it under its own scheme with
// a strict content security policy: one script, one stylesheet, relative URLs,
// no inline script and every asset a real file.
export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [svelte()],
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
