import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The program embeds every file of the build: the page, one stylesheet, and the script split
// into chunks, so that each window's page loads only its own view (src/app/views.tsx) and the
// code that view uses. Icons and other small assets are inlined; nothing is fetched from
// anywhere but the program itself.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  publicDir: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // A view's chunk and the chunks it imports are requested together, not one after another.
    // WebKitGTK and the tests' Chromium both know module preloading: no polyfill.
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: () => true,
    reportCompressedSize: false,
    // The Feishu window's chunk carries the terminal widget and the Markdown renderer, which
    // only that window loads.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/index-[hash:8][extname]',
      },
    },
  },
});
