import { create } from 'zustand';
import { authFeishuAvailable, authGetStatus, authLogin, authLoginFeishu, authLogout } from '../bridge/commands';
import type { AuthStatus, UserSummary } from '../bridge/types';
import { FEISHU_SYNTHETIC_EMAIL_DOMAIN } from '../site';

interface AuthStore {
  /** The last answer of `auth_get_status`, or null before the first. */
  status: AuthStatus | null;
  /** True while a sign-in or sign-out runs (a sign-in waits for the browser). */
  loading: boolean;
  error: string | null;
  feishuAvailable: boolean;
  refresh: () => Promise<void>;
  probeFeishu: () => Promise<void>;
  login: () => Promise<void>;
  loginWithFeishu: () => Promise<void>;
  logout: () => Promise<void>;
}

export const useAuthStore = create<AuthStore>()((set, get) => {
  const signIn = async (call: () => Promise<UserSummary>) => {
    if (get().loading) return;
    set({ loading: true, error: null });
    try {
      await call();
      await get().refresh();
    } catch (error) {
      set({ error: String(error) });
      throw error;
    } finally {
      set({ loading: false });
    }
  };

  return {
    status: null,
    loading: false,
    error: null,
    feishuAvailable: false,
    refresh: async () => {
      try {
        set({ status: await authGetStatus(), error: null });
      } catch (error) {
        set({ error: String(error) });
      }
    },
    probeFeishu: async () => {
      try {
        set({ feishuAvailable: (await authFeishuAvailable()) === true });
      } catch {
        set({ feishuAvailable: false });
      }
    },
    login: () => signIn(authLogin),
    loginWithFeishu: () => signIn(authLoginFeishu),
    // Not held back by a pending sign-in: the user must always be able to sign out.
    logout: async () => {
      set({ loading: true, error: null });
      try {
        await authLogout();
        await get().refresh();
      } catch (error) {
        set({ error: String(error) });
      } finally {
        set({ loading: false });
      }
    },
  };
});

export function signInLabel(loading: boolean): string {
  return loading ? '等待浏览器授权…' : '使用 orlenta 账号登录';
}

export function feishuSignInLabel(loading: boolean): string {
  return loading ? '等待浏览器授权…' : '使用飞书账号登录';
}

/** The address to show for the signed-in user; empty for none or a Feishu placeholder. */
export function displayEmail(email: string | null | undefined): string {
  const trimmed = (email ?? '').trim();
  if (trimmed.toLowerCase().endsWith(`@${FEISHU_SYNTHETIC_EMAIL_DOMAIN.toLowerCase()}`)) return '';
  return trimmed;
}
