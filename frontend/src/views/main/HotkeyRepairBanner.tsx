import type { ReactElement } from 'react';
import type { HotkeyMigration } from '../../bridge/types';

/** Tells the user which stored hotkeys the registrar could not use and what replaced them. */
export function HotkeyRepairBanner({
  migrations,
  onDismiss,
}: {
  migrations: HotkeyMigration[];
  onDismiss: () => void;
}): ReactElement {
  return (
    <div
      role="status"
      data-testid="hotkey-repair-banner"
      className="flex items-center gap-2 bg-amber-500/15 px-4 py-2 text-[12px] text-amber-600 backdrop-blur dark:text-amber-400"
    >
      <span aria-hidden>⚠</span>
      <span className="min-w-0 flex-1">
        检测到 {migrations.length} 个无效热键已自动修正：
        {migrations.map((migration) => (
          <span key={migration.field} className="mx-1 font-mono">
            {migration.field}（{migration.oldValue} → {migration.newValue}）
          </span>
        ))}
        ，请前往设置确认。
      </span>
      <button type="button" aria-label="关闭" onClick={onDismiss} className="shrink-0 px-1 hover:opacity-70">
        ✕
      </button>
    </div>
  );
}
