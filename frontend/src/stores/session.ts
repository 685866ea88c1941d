import { create } from 'zustand';
import type { SessionState } from '../bridge/types';

interface SessionStore {
  /** The state last announced by `session:state_changed`. */
  state: SessionState;
  /** Message of the last session failure to show, or null. */
  error: string | null;
  setState: (state: SessionState) => void;
  setError: (message: string | null) => void;
}

export const useSessionStore = create<SessionStore>()((set) => ({
  state: 'idle',
  error: null,
  setState: (state) => set({ state, error: null }),
  setError: (error) => set({ error }),
}));
