// The main window drives every session: it turns the global hotkeys into starts and stops,
// tells a tap (toggle) from a hold (push-to-talk), keeps the session and sign-in stores
// current, and registers the hotkeys once the settings are known. The main window is never
// destroyed, so these listeners live as long as the application, hidden or not.
import { useEffect, useRef, useState } from 'react';
import { authRefreshIfNeeded, registerHotkeys, stopSession } from '../../bridge/commands';
import { subscribe, type Unlisten } from '../../bridge/ipc';
import type { AppConfig, HotkeyMigration, SessionConfig, SessionEvent } from '../../bridge/types';
import { currentWindow } from '../../bridge/window';
import { requestPermissionsFor, startSession, WorkflowNotReadyError } from '../../session/startGate';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';
import { useSessionStore } from '../../stores/session';
import { useUiStore } from '../../stores/ui';

/** The shortest hold that ends the recording on release. */
export const PUSH_TO_TALK_MIN_HOLD_MS = 300;
export const AUTH_UPKEEP_INTERVAL_MS = 600_000;
export const SESSION_ERROR_DISPLAY_MS = 5000;

type HotkeyKind = 'toggle' | 'toggleTranslate' | 'toggleChat';

interface HotkeyBinding {
  kind: HotkeyKind;
  pressed: string;
  released: string;
  /** How the hotkey is named in log lines. */
  logName: string;
}

const HOTKEYS: HotkeyBinding[] = [
  { kind: 'toggle', pressed: 'hotkey:toggle_pressed', released: 'hotkey:toggle_released', logName: 'toggle' },
  {
    kind: 'toggleTranslate',
    pressed: 'hotkey:toggle_translate_pressed',
    released: 'hotkey:toggle_translate_released',
    logName: 'toggle-translate',
  },
  { kind: 'toggleChat', pressed: 'hotkey:toggle_chat_pressed', released: 'hotkey:toggle_chat_released', logName: 'chat' },
];

export function sessionConfigFor(kind: HotkeyKind, config: AppConfig): SessionConfig {
  switch (kind) {
    case 'toggle':
      return { mode: 'toggle', enablePolish: config.polish.enabled, enableTranslation: false };
    case 'toggleTranslate':
      return { mode: 'toggle', enablePolish: config.polish.enabled, enableTranslation: true };
    case 'toggleChat':
      return { mode: 'toggle', enablePolish: false, enableTranslation: false, enableChat: true };
  }
}

function showSessionError(message: string): void {
  const { setError } = useSessionStore.getState();
  setError(message);
  // Cleared when this message's time is up, whatever arrived in between.
  setTimeout(() => useSessionStore.getState().setError(null), SESSION_ERROR_DISPLAY_MS);
}

function showMainWindow(): void {
  currentWindow.show().catch((error: unknown) => console.error('[App] failed to show main window:', error));
}

export function useDictationController(): { hotkeyMigrations: HotkeyMigration[]; dismissMigrations: () => void } {
  const [hotkeyMigrations, setHotkeyMigrations] = useState<HotkeyMigration[]>([]);
  const isLoaded = useConfigStore((state) => state.isLoaded);
  const onboardingCompleted = useConfigStore((state) => state.config.general.onboardingCompleted);
  const hotkeysRegistered = useRef(false);
  const pressStartedAt = useRef<number | null>(null);

  // The main window is created hidden; it appears once its page has loaded.
  useEffect(showMainWindow, []);

  // Sign-in upkeep: renew when due, then read the status; again every 10 minutes.
  useEffect(() => {
    const upkeep = () => {
      authRefreshIfNeeded()
        .catch(() => {})
        .finally(() => void useAuthStore.getState().refresh());
    };
    upkeep();
    const timer = setInterval(upkeep, AUTH_UPKEEP_INTERVAL_MS);
    const stop = subscribe('config:updated', () => void useAuthStore.getState().refresh());
    return () => {
      clearInterval(timer);
      stop();
    };
  }, []);

  // Registration once, with the first settings that arrive.
  useEffect(() => {
    if (!isLoaded || hotkeysRegistered.current) return;
    hotkeysRegistered.current = true;
    const { toggle, toggleTranslate, toggleChat } = useConfigStore.getState().config.hotkey;
    const section = { toggle, toggleTranslate, toggleChat };
    registerHotkeys(section).then(
      (migrations) => {
        console.log('[hotkey] registered:', section);
        if (Array.isArray(migrations) && migrations.length > 0) {
          console.warn('[hotkey] auto-migrated invalid keys:', migrations);
          setHotkeyMigrations(migrations);
        }
      },
      (error: unknown) => console.error('[hotkey] register failed:', error),
    );
  }, [isLoaded]);

  // First run: the wizard until it reports itself finished.
  useEffect(() => {
    if (isLoaded && !onboardingCompleted) useUiStore.getState().setActiveView('onboarding');
  }, [isLoaded, onboardingCompleted]);

  useEffect(() => {
    const bindingFailed = (error: unknown) => console.error('Failed to bind backend session events', error);
    const stops: Unlisten[] = [
      subscribe('tray:show_window', () => useUiStore.getState().setActiveView('main'), bindingFailed),
      subscribe<SessionEvent>(
        'session:state_changed',
        (event) => {
          useSessionStore.getState().setState(event.state);
          if (event.state === 'ready' && event.polishedText === undefined) {
            console.warn('[App] session:state_changed ready but polishedText is missing!', event);
          }
        },
        bindingFailed,
      ),
      subscribe<{ message: string }>('session:error', (error) => showSessionError(error.message), bindingFailed),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    const start = async ({ kind, logName }: HotkeyBinding) => {
      if (useSessionStore.getState().state !== 'idle') return;
      pressStartedAt.current = Date.now();
      const appConfig = useConfigStore.getState().config;
      const isLoggedIn = useAuthStore.getState().status?.isLoggedIn ?? false;
      try {
        await startSession(sessionConfigFor(kind, appConfig), { appConfig, isLoggedIn });
      } catch (error) {
        if (!(error instanceof WorkflowNotReadyError)) {
          console.error(`Failed to start ${logName} session`, error);
          return;
        }
        pressStartedAt.current = null;
        useUiStore.getState().setActiveView('main');
        showMainWindow();
        showSessionError(error.message);
        requestPermissionsFor(error.blockReason).catch((failure: unknown) =>
          console.error('[App] permission request failed:', failure),
        );
      }
    };

    const onPressed = (binding: HotkeyBinding) => {
      const { state } = useSessionStore.getState();
      if (state === 'recording') {
        // Any of the hotkeys ends the running recording, whichever started it.
        pressStartedAt.current = null;
        stopSession().catch((error: unknown) => console.error(`Failed to stop ${binding.logName} session`, error));
      } else if (state === 'idle') {
        void start(binding);
      }
    };

    const onReleased = (binding: HotkeyBinding) => {
      if (useSessionStore.getState().state !== 'recording') return;
      const startedAt = pressStartedAt.current;
      const held = startedAt === null ? 0 : Date.now() - startedAt;
      if (held < PUSH_TO_TALK_MIN_HOLD_MS) return;
      pressStartedAt.current = null;
      stopSession().catch((error: unknown) => console.error(`Failed to PTT-stop ${binding.logName} session`, error));
    };

    const bindingFailed = (error: unknown) => console.error('Failed to bind hotkey events', error);
    const stops = HOTKEYS.flatMap((binding) => [
      subscribe(binding.pressed, () => onPressed(binding), bindingFailed),
      subscribe(binding.released, () => onReleased(binding), bindingFailed),
    ]);
    return () => stops.forEach((stop) => stop());
  }, []);

  return { hotkeyMigrations, dismissMigrations: () => setHotkeyMigrations([]) };
}
