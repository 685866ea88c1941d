import { useEffect, useRef, type ReactElement } from 'react';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { subscribe } from '../../bridge/ipc';
import { createOutputBatch } from './outputBatch';
import { killShell, resizeShell, spawnShell, writeToShell } from './terminalCalls';

// The same colours in light and dark mode.
export const TERMINAL_OPTIONS: ITerminalOptions = {
  fontFamily: '"JetBrains Mono", "Fira Code", "Cascadia Code", monospace',
  fontSize: 13,
  lineHeight: 1.4,
  // A bare line feed also returns to the first column.
  convertEol: true,
  scrollback: 1000,
  cursorBlink: true,
  theme: {
    background: '#0d0d11',
    foreground: '#d4d4d8',
    cursor: '#6366f1',
    cursorAccent: '#0d0d11',
    black: '#1e1e2e',
    brightBlack: '#585b70',
    red: '#f38ba8',
    brightRed: '#f38ba8',
    green: '#a6e3a1',
    brightGreen: '#a6e3a1',
    yellow: '#f9e2af',
    brightYellow: '#f9e2af',
    blue: '#89b4fa',
    brightBlue: '#89b4fa',
    magenta: '#cba6f7',
    brightMagenta: '#cba6f7',
    cyan: '#89dceb',
    brightCyan: '#89dceb',
    white: '#cdd6f4',
    brightWhite: '#cdd6f4',
  },
};

const encoder = new TextEncoder();

/** What the user typed, as the UTF-8 bytes the shell reads. */
export function utf8Bytes(text: string): number[] {
  return Array.from(encoder.encode(text));
}

/** The widget's binary input (mouse reports): one byte per character, never re-encoded. */
export function binaryBytes(data: string): number[] {
  return Array.from(data, (char) => char.charCodeAt(0) & 0xff);
}

function isPlainControl(event: KeyboardEvent, key: string): boolean {
  return event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === key;
}

/**
 * Ctrl+C copies a selection instead of interrupting; Ctrl+V pastes the clipboard's text
 * through the widget, which brackets it when the shell asked for that. Answers whether the
 * widget should still handle the key.
 */
function handleClipboardKeys(terminal: Terminal, event: KeyboardEvent): boolean {
  if (event.type !== 'keydown') return true;
  if (isPlainControl(event, 'c') && terminal.hasSelection()) {
    navigator.clipboard.writeText(terminal.getSelection()).catch(() => undefined);
    return false;
  }
  if (isPlainControl(event, 'v')) {
    // The browser's own paste would reach the widget a second time.
    event.preventDefault();
    navigator.clipboard.readText().then(
      (text) => terminal.paste(text),
      () => undefined,
    );
    return false;
  }
  return true;
}

/**
 * An interactive shell of the user's machine: a terminal widget on the native side's one
 * pseudo-terminal. Each mount is a new shell; unmounting ends it.
 */
export function TerminalView({ className = '' }: { className?: string }): ReactElement {
  const container = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = container.current!;
    const terminal = new Terminal(TERMINAL_OPTIONS);
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(element);

    let spawned = false;
    let gone = false;
    // The shell hears of a size once: a container change that keeps the cell count (or the
    // observer's first report) is no news to it.
    let sent = '';
    const sendSize = () => {
      const size = `${terminal.cols}x${terminal.rows}`;
      if (size === sent) return;
      sent = size;
      resizeShell(terminal.cols, terminal.rows);
    };
    const resizeToFit = () => {
      fit.fit();
      if (spawned) sendSize();
    };

    let frame = requestAnimationFrame(() => {
      frame = 0;
      fit.fit();
      spawnShell().then(
        () => {
          if (gone) return;
          spawned = true;
          sendSize();
        },
        // A shell that could not start leaves an empty, inert terminal.
        () => undefined,
      );
    });
    const output = createOutputBatch((bytes) => terminal.write(bytes));
    const unsubscribe = subscribe<number[]>('terminal:data', (bytes) => output.push(bytes));

    terminal.onData((data) => writeToShell(utf8Bytes(data)));
    terminal.onBinary((data) => writeToShell(binaryBytes(data)));
    terminal.attachCustomKeyEventHandler((event) => handleClipboardKeys(terminal, event));

    const observer = new ResizeObserver(resizeToFit);
    observer.observe(element);

    return () => {
      gone = true;
      if (frame) cancelAnimationFrame(frame);
      unsubscribe();
      output.dispose();
      killShell();
      observer.disconnect();
      terminal.dispose();
    };
  }, []);

  return <div ref={container} data-testid="terminal-view" className={className} />;
}
