import { useEffect, useRef, useState, type ReactElement } from 'react';
import { LogOut, Settings, User } from 'lucide-react';
import { useAuthStore } from '../../stores/auth';
import { Avatar, displayName } from './Avatar';

/** The avatar button of the title bar and its menu; a way to sign in when signed out. */
export function AccountMenu({ onOpenSettingsAccount }: { onOpenSettingsAccount: () => void }): ReactElement | null {
  const status = useAuthStore((state) => state.status);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void useAuthStore.getState().refresh();
  }, []);

  const user = status?.isLoggedIn ? status.user : null;
  const menuOpen = open && user !== null;

  useEffect(() => {
    if (!menuOpen) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [menuOpen]);

  if (status === null) return null;

  const buttonLook =
    'flex size-7 items-center justify-center overflow-hidden rounded-full border border-black/10 dark:border-white/15';
  if (!user) {
    return (
      <button type="button" aria-label="登录" onClick={onOpenSettingsAccount} className={`${buttonLook} text-neutral-500 dark:text-white/60`}>
        <User size={14} aria-hidden />
      </button>
    );
  }
  return (
    <div ref={box} className="relative">
      <button type="button" aria-label="账号" aria-expanded={menuOpen} onClick={() => setOpen((value) => !value)} className={buttonLook}>
        <Avatar user={user} sizeClass="size-7" textClass="text-[11px]" />
      </button>
      {menuOpen && (
        <div
          role="menu"
          data-testid="account-menu"
          className="absolute top-full right-0 z-40 mt-1.5 w-[220px] overflow-hidden rounded-[10.5px] border border-black/10 bg-white shadow-2xl dark:border-white/10 dark:bg-ink-overlay"
        >
          <div className="border-b border-black/[0.06] px-3.5 py-2.5 dark:border-white/[0.08]">
            <div className="truncate text-[13px] font-medium">{displayName(user)}</div>
            <div className="truncate text-[11px] text-neutral-500 dark:text-white/50">{user.email}</div>
          </div>
          <MenuItem
            icon={<Settings size={14} aria-hidden />}
            label="账号设置"
            onClick={() => {
              setOpen(false);
              onOpenSettingsAccount();
            }}
          />
          <MenuItem
            icon={<LogOut size={14} aria-hidden />}
            label="退出登录"
            onClick={() => {
              setOpen(false);
              void useAuthStore.getState().logout();
            }}
          />
        </div>
      )}
    </div>
  );
}

function MenuItem({ icon, label, onClick }: { icon: ReactElement; label: string; onClick: () => void }): ReactElement {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex w-full items-center gap-2 px-3.5 py-2 text-left text-[12px] hover:bg-black/[0.04] dark:hover:bg-white/[0.06]"
    >
      {icon}
      {label}
    </button>
  );
}
