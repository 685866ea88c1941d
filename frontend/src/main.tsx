import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { windowLabel } from './bridge/ipc';
import { AppRoot } from './app/AppRoot';
import { viewForLabel } from './app/routes';
import { loadView } from './app/views';
import './styles.css';

loadView(viewForLabel(windowLabel())).then(
  (view) => {
    const root = createRoot(document.getElementById('root')!);
    // Rendered at once, effects included, so the view's first commands leave now: a render
    // left to the scheduler runs its effects only after the page's first style and layout,
    // which for the main window, the first page of the web process, take hundreds of
    // milliseconds.
    flushSync(() =>
      root.render(
        <StrictMode>
          <AppRoot view={view} />
        </StrictMode>,
      ),
    );
  },
  (error: unknown) => console.error('[App] failed to load the view:', error),
);
