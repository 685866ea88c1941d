// How the views change the settings. A change is sent as whole sections, so each write must
// start from the settings as they stand once the writes before it have been answered, never
// from what the view showed when the user acted: the writes of a page leave one at a time, in
// the order the user made them, and each builds its patch only at its turn.
//
// Nothing is written before the native settings have arrived: a section built from the
// page's defaults would overwrite what the user stored (the sign-in, credentials, the
// finished first run). Views keep their writing controls disabled until then.
import { useState, type ChangeEvent } from 'react';
import { getConfig } from '../bridge/commands';
import type { AppConfig, ConfigPatch } from '../bridge/types';
import { settingsQueue } from '../lib/settingsQueue';
import { applyConfigPatch, useConfigStore } from './config';

export const SETTINGS_NOT_LOADED = 'settings not loaded yet';

/** Builds a patch from the current settings; null writes nothing. */
export type PatchBuilder = (config: AppConfig) => ConfigPatch | null;

/**
 * Queues a settings write and resolves when it has been answered (rejects with the native
 * error text). Refused at once while the settings have not arrived.
 */
export function writeSettings(build: PatchBuilder): Promise<void> {
  if (!useConfigStore.getState().isLoaded) return Promise.reject(new Error(SETTINGS_NOT_LOADED));
  return settingsQueue.run(async () => {
    const patch = build(useConfigStore.getState().config);
    if (patch !== null) await applyConfigPatch(patch);
  });
}

/**
 * The settings as a view shows them, whether it may write yet, and the writer. The page's
 * root keeps the mirror current (useConfig); this hook only reads it.
 */
export function useSettingsWriter(): { config: AppConfig; isLoaded: boolean; write: typeof writeSettings } {
  const config = useConfigStore((state) => state.config);
  const isLoaded = useConfigStore((state) => state.isLoaded);
  return { config, isLoaded, write: writeSettings };
}

export interface FieldDraft {
  value: string;
  onFocus: () => void;
  onBlur: () => void;
  onChange: (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
}

/**
 * A text field that writes on every change. While the user edits it, and until the writes of
 * those edits are answered, it shows its own text: the stored value lags one answer behind
 * the typing and would otherwise snap back over characters typed in between.
 */
export function useFieldDraft(stored: string, write: (text: string) => Promise<void>): FieldDraft {
  const [focused, setFocused] = useState(false);
  const [pending, setPending] = useState(0);
  const [draft, setDraft] = useState(stored);
  const editing = focused || pending > 0;
  return {
    value: editing ? draft : stored,
    onFocus: () => {
      if (!editing) setDraft(stored);
      setFocused(true);
    },
    onBlur: () => setFocused(false),
    onChange: (event) => {
      const text = event.target.value;
      setDraft(text);
      setPending((count) => count + 1);
      write(text)
        .catch((error: unknown) => console.error('[settings] write failed:', error))
        .finally(() => setPending((count) => count - 1));
    },
  };
}

/**
 * Queues a write built from the settings as stored right now, read with `get_config` at the
 * write's turn rather than taken from the mirror. For the lists other writers change without
 * this page hearing of it in time (a record another window appended, a word learned, the
 * dictation counts saved without an announcement): the write applies the user's action to
 * what is stored, so those survive. Refused at once while the settings have not arrived.
 */
export function writeFromStored(build: PatchBuilder): Promise<void> {
  if (!useConfigStore.getState().isLoaded) return Promise.reject(new Error(SETTINGS_NOT_LOADED));
  return settingsQueue.run(async () => {
    const patch = build(await getConfig());
    if (patch !== null) await applyConfigPatch(patch);
  });
}
