import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { projectVersion } from './project-version.mjs';

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [svelte()],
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
