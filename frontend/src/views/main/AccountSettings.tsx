import { useEffect, type ReactElement } from 'react';
import { Cloud, LogIn, LogOut, MessageCircleMore, User } from 'lucide-react';
import { displayEmail, feishuSignInLabel, signInLabel, useAuthStore } from '../../stores/auth';
import { useSettingsWriter } from '../../stores/settingsWriter';
import { classNames } from '../../lib/classNames';
import { Avatar, displayName } from './Avatar';

const logFailure = (what: string) => (error: unknown) => console.error(`[account] ${what} failed:`, error);

/** Sign-in, the signed-in account and its cloud sync switch. */
export function AccountSettings(): ReactElement {
  const status = useAuthStore((state) => state.status);
  const loading = useAuthStore((state) => state.loading);
  const error = useAuthStore((state) => state.error);
  const feishuAvailable = useAuthStore((state) => state.feishuAvailable);

  useEffect(() => {
    const auth = useAuthStore.getState();
    void auth.refresh();
    void auth.probeFeishu();
  }, []);

  if (status === null) return <div className="text-[13px] text-neutral-500 dark:text-white/50">加载中…</div>;

  const user = status.isLoggedIn ? status.user : null;
  return (
    <div data-testid="account-settings" className="flex flex-col gap-3">
      {error && (
        <div role="alert" className="rounded-lg bg-red-500/10 px-3 py-2 text-[12px] text-red-600 dark:text-red-400">
          {error}
        </div>
      )}
      {user === null ? (
        <>
          <p className="text-[12px] text-neutral-500 dark:text-white/50">
            登录 orlenta 账号可在多设备同步配置（即将推出）。点击下面的按钮会打开浏览器完成授权。
          </p>
          <div className="flex flex-wrap gap-2">
            <button
              type="button"
              disabled={loading}
              onClick={() => useAuthStore.getState().login().catch(logFailure('sign-in'))}
              className="flex items-center gap-1.5 rounded-lg bg-accent px-3.5 py-2 text-[12px] font-medium text-white hover:bg-accent/90 disabled:opacity-50"
            >
              <LogIn size={14} aria-hidden />
              {signInLabel(loading)}
            </button>
            {feishuAvailable && (
              <button
                type="button"
                disabled={loading}
                onClick={() => useAuthStore.getState().loginWithFeishu().catch(logFailure('Feishu sign-in'))}
                className="flex items-center gap-1.5 rounded-lg border border-black/10 px-3.5 py-2 text-[12px] font-medium hover:bg-black/[0.03] disabled:opacity-50 dark:border-white/15 dark:hover:bg-white/[0.06]"
              >
                <MessageCircleMore size={14} aria-hidden />
                {feishuSignInLabel(loading)}
              </button>
            )}
          </div>
        </>
      ) : (
        <>
          <div className="flex items-center gap-1.5 text-[12px] text-emerald-600 dark:text-emerald-400">
            <User size={13} aria-hidden />
            已登录
          </div>
          <div className="flex items-center gap-3 rounded-[14px] border border-black/[0.06] bg-white/60 p-3.5 dark:border-white/[0.06] dark:bg-white/[0.03]">
            <Avatar user={user} sizeClass="size-12" textClass="text-[16px]" />
            <div className="min-w-0 flex-1">
              <div className="truncate text-[14px] font-medium">{displayName(user)}</div>
              {displayEmail(user.email) !== '' && (
                <div className="truncate text-[12px] text-neutral-500 dark:text-white/50">{displayEmail(user.email)}</div>
              )}
            </div>
            <button
              type="button"
              disabled={loading}
              onClick={() => void useAuthStore.getState().logout()}
              className="flex shrink-0 items-center gap-1.5 rounded-lg border border-black/10 px-3 py-1.5 text-[12px] hover:bg-black/[0.03] disabled:opacity-50 dark:border-white/15 dark:hover:bg-white/[0.06]"
            >
              <LogOut size={13} aria-hidden />
              退出登录
            </button>
          </div>
          <CloudSyncRow />
        </>
      )}
    </div>
  );
}

function CloudSyncRow(): ReactElement {
  const { config, isLoaded, write } = useSettingsWriter();
  const on = config.general.cloudSyncEnabled === true;
  const toggle = () => {
    write((current) => ({ general: { ...current.general, cloudSyncEnabled: !current.general.cloudSyncEnabled } })).catch(
      logFailure('cloud sync switch'),
    );
  };
  return (
    <div className="flex items-center gap-3 rounded-[14px] border border-black/[0.06] bg-white/60 p-3.5 dark:border-white/[0.06] dark:bg-white/[0.03]">
      <Cloud size={16} className="shrink-0 text-indigo-500 dark:text-indigo-400" aria-hidden />
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium">使用数据云端同步</div>
        <div className="text-[11px] text-neutral-500 dark:text-white/50">是否将数据同步到云端</div>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label="使用数据云端同步"
        disabled={!isLoaded}
        onClick={toggle}
        className={classNames(
          'relative h-[22px] w-10 shrink-0 rounded-full transition-colors disabled:opacity-50',
          on ? 'bg-accent' : 'bg-neutral-300 dark:bg-white/20',
        )}
      >
        <span
          className={classNames(
            'absolute top-[2px] size-[18px] rounded-full bg-white shadow transition-[left] duration-200',
            on ? 'left-[20px]' : 'left-[2px]',
          )}
        />
      </button>
    </div>
  );
}
