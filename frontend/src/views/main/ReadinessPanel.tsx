import { useEffect, useMemo, useState, type ReactElement } from 'react';
import {
  Check,
  ChevronDown,
  ChevronUp,
  Cloud,
  HardDrive,
  KeyRound,
  LogIn,
  Settings,
  type LucideIcon,
} from 'lucide-react';
import { getAppStatus, getSttModels, openPrivacySettings } from '../../bridge/commands';
import type { AppStatus, AppStatusCheck, ModelInfo } from '../../bridge/types';
import { formatHotkey } from '../../hotkey/hotkeyStrings';
import { classNames } from '../../lib/classNames';
import { buildServiceStatus, type ServiceCheck, type ServiceStatus } from '../../session/serviceStatus';
import { subscribeAppStatus } from '../../session/startGate';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';

export const STATUS_POLL_INTERVAL_MS = 2000;

/**
 * The permission status and the recognition models, kept current: on every native status,
 * after every settings change, whenever the window gains the focus, and every 2 s while the
 * permissions are missing.
 */
function useReadiness(): { status: AppStatus | null; models: ModelInfo[] } {
  const [status, setStatus] = useState<AppStatus | null>(null);
  const [models, setModels] = useState<ModelInfo[]>([]);

  useEffect(() => {
    let ended = false;
    const keepStatus = (next: AppStatus) => {
      if (!ended) setStatus(next);
    };
    const readStatus = () =>
      getAppStatus().then(keepStatus, (error: unknown) => console.error('[status] get_app_status failed:', error));
    const readModels = () =>
      getSttModels().then(
        (list) => {
          if (!ended) setModels(list);
        },
        (error: unknown) => console.error('[status] get_stt_models failed:', error),
      );

    void readStatus();
    const subscription = subscribeAppStatus(keepStatus);
    subscription.then(
      (stop) => {
        if (ended) stop();
      },
      (error: unknown) => console.error('[status] subscribing to app:status failed:', error),
    );
    // The window gaining the focus is when the user may come back from the system settings.
    const onFocus = () => {
      void readStatus();
      void readModels();
    };
    window.addEventListener('focus', onFocus);
    void readModels();
    return () => {
      ended = true;
      window.removeEventListener('focus', onFocus);
      subscription.then((stop) => stop(), () => {});
    };
  }, []);

  // Polling runs while the permissions are known to be missing; each new status restarts it.
  useEffect(() => {
    if (status === null || status.ready) return;
    const timer = setInterval(() => {
      getAppStatus().then(setStatus, (error: unknown) => console.error('[status] get_app_status failed:', error));
    }, STATUS_POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [status]);

  return { status, models };
}

/** The top of the overview: what keeps dictation from working, with a way to fix it. */
export function ReadinessPanel({ onOpenSettings }: { onOpenSettings: () => void }): ReactElement {
  const { status, models } = useReadiness();
  const config = useConfigStore((state) => state.config);
  const isLoggedIn = useAuthStore((state) => state.status?.isLoggedIn ?? false);
  const authError = useAuthStore((state) => state.error);
  const authLoading = useAuthStore((state) => state.loading);
  const summary = useMemo(() => buildServiceStatus(config, isLoggedIn, models), [config, isLoggedIn, models]);
  const missing = status?.checks.filter((check) => !check.ok) ?? [];

  const onAction = (check: ServiceCheck) => {
    if (check.action?.type === 'login') {
      useAuthStore
        .getState()
        .login()
        .catch((error: unknown) => console.error('[status] sign-in failed:', error));
    } else if (check.action?.type === 'settings') {
      onOpenSettings();
    }
  };

  return (
    <div data-testid="readiness-panel" className="flex flex-col gap-2">
      {authError && (
        <div role="alert" className="rounded-lg bg-red-500/10 px-3 py-2 text-[11px] text-red-600 dark:text-red-400">
          {authError}
        </div>
      )}
      {authLoading && <div className="text-[11px] text-neutral-500 dark:text-white/50">等待浏览器授权…</div>}
      {missing.length > 0 && <PermissionBanner checks={missing} toggleHotkey={config.hotkey.toggle} />}
      <ServiceStatusCard status={summary} loginActionDisabled={authLoading} onAction={onAction} />
    </div>
  );
}

export function PermissionBanner({ checks, toggleHotkey }: { checks: AppStatusCheck[]; toggleHotkey: string }): ReactElement {
  const openPanel = (panel: string) => {
    openPrivacySettings(panel as 'microphone' | 'accessibility').catch((error: unknown) =>
      console.error('[status] open_privacy_settings failed:', error),
    );
  };
  return (
    <div
      data-testid="permission-banner"
      className="rounded-[10.5px] border border-amber-300/60 bg-amber-50 px-3.5 py-2.5 dark:border-amber-500/25 dark:bg-amber-500/10"
    >
      <div className="flex items-center gap-1.5 text-[11px]">
        <span className="size-1.5 rounded-full bg-amber-500" aria-hidden />
        <span className="font-medium text-amber-700 dark:text-amber-300">权限未就绪</span>
        <span className="text-amber-700/70 dark:text-amber-200/60">录音与文字注入需要以下系统权限</span>
      </div>
      <div className="mt-2 flex flex-wrap gap-1.5">
        {checks.map((check) => (
          <span
            key={check.id}
            className="flex items-center gap-1 rounded-full border border-amber-300 bg-white/70 py-0.5 pr-1 pl-2.5 text-[11px] text-amber-800 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
          >
            {check.label}未授权
            {check.settingsPanel && (
              <button
                type="button"
                aria-label={`打开${check.label}设置`}
                onClick={() => openPanel(check.settingsPanel!)}
                className="rounded-full p-0.5 hover:bg-amber-500/15"
              >
                <Settings size={11} aria-hidden />
              </button>
            )}
          </span>
        ))}
      </div>
      <div className="mt-2 text-[10px] text-amber-700/70 dark:text-amber-200/50">
        提示：按下{toggleHotkey.trim() === '' ? '语音输入快捷键' : formatHotkey(toggleHotkey)}也可快速申请权限
      </div>
    </div>
  );
}

export function ServiceStatusCard({
  status,
  loginActionDisabled,
  onAction,
}: {
  status: ServiceStatus;
  loginActionDisabled: boolean;
  onAction: (check: ServiceCheck) => void;
}): ReactElement {
  const [expanded, setExpanded] = useState(false);
  const failedCount = status.checks.filter((check) => !check.ok && !check.neutral).length;
  return (
    <div
      data-testid="service-status"
      className="rounded-[10.5px] border border-black/[0.06] bg-white/50 dark:border-white/[0.06] dark:bg-white/[0.03]"
    >
      <ServiceStatusHeader
        ready={status.ready}
        source={status.source}
        polishState={status.polishState}
        expanded={expanded}
        failedCount={failedCount}
        onToggle={() => setExpanded((open) => !open)}
      />
      {expanded && (
        <div className="flex flex-col gap-1.5 border-t border-black/[0.06] px-3.5 py-2.5 dark:border-white/[0.06]">
          {status.checks.map((check) => (
            <ServiceCheckRow key={check.id} check={check} loginActionDisabled={loginActionDisabled} onAction={onAction} />
          ))}
        </div>
      )}
    </div>
  );
}

export function ServiceStatusHeader({
  ready,
  source,
  polishState,
  expanded,
  failedCount,
  onToggle,
}: {
  ready: boolean;
  source: string;
  polishState: string;
  expanded: boolean;
  failedCount: number;
  onToggle: () => void;
}): ReactElement {
  const Chevron = expanded ? ChevronUp : ChevronDown;
  return (
    <button
      type="button"
      aria-expanded={expanded}
      onClick={onToggle}
      className="flex w-full items-center gap-2 px-3.5 py-2.5 text-left text-[12px]"
    >
      <span className={classNames('size-2 shrink-0 rounded-full', ready ? 'bg-emerald-500' : 'bg-amber-500')} aria-hidden />
      <span
        data-testid="service-status-text"
        className={classNames('font-medium', ready ? 'text-emerald-600 dark:text-emerald-400' : 'text-amber-600 dark:text-amber-400')}
      >
        {ready ? '服务可用' : failedCount > 0 ? `服务不可用 · ${failedCount} 项未就绪` : '服务不可用'}
      </span>
      <span className="text-neutral-400 dark:text-white/30">·</span>
      <ServiceSourceLabel source={source} />
      <span className="text-neutral-400 dark:text-white/30">·</span>
      <span className="text-[11px] text-neutral-500 dark:text-white/50">{polishState}</span>
      <Chevron size={14} className="ml-auto shrink-0 text-neutral-400 dark:text-white/40" aria-hidden />
    </button>
  );
}

const SOURCE_ICONS: Readonly<Record<string, LucideIcon>> = { 登录账号: Cloud, 本地模型: HardDrive, 自定义配置: KeyRound };

export function ServiceSourceLabel({ source }: { source: string }): ReactElement {
  const Icon = SOURCE_ICONS[source] ?? Cloud;
  return (
    <span data-testid="service-source" data-icon={Icon.displayName} className="flex items-center gap-1 text-[11px] text-neutral-600 dark:text-white/60">
      <Icon size={12} aria-hidden />
      {source}
    </span>
  );
}

export function ServiceCheckRow({
  check,
  loginActionDisabled,
  onAction,
}: {
  check: ServiceCheck;
  loginActionDisabled: boolean;
  onAction: (check: ServiceCheck) => void;
}): ReactElement {
  const tone = check.neutral
    ? 'text-neutral-400 dark:text-white/40'
    : check.ok
      ? 'text-emerald-600 dark:text-emerald-400'
      : 'text-amber-600 dark:text-amber-400';
  const disabled = check.action?.type === 'login' && loginActionDisabled;
  const ActionIcon = check.action?.type === 'login' ? LogIn : Settings;
  return (
    <div data-testid="service-check" data-check={check.id} className="flex items-center gap-2 text-[11px]">
      <span className="flex size-3 shrink-0 items-center justify-center" aria-hidden>
        {check.neutral ? (
          <span className="size-3 rounded-full bg-neutral-300 dark:bg-white/20" />
        ) : check.ok ? (
          <Check size={12} className="text-emerald-500" />
        ) : (
          <span className="size-1.5 rounded-full bg-amber-500" />
        )}
      </span>
      <span className={tone}>{check.label}</span>
      <span className="min-w-0 truncate text-neutral-500 dark:text-white/40">{check.detail}</span>
      {check.action && (
        <button
          type="button"
          disabled={disabled}
          onClick={() => onAction(check)}
          className="ml-auto flex shrink-0 items-center gap-1 rounded-md bg-amber-500/15 px-2 py-0.5 text-[11px] text-amber-700 hover:bg-amber-500/25 disabled:cursor-not-allowed disabled:opacity-50 dark:text-amber-300"
        >
          <ActionIcon size={11} aria-hidden />
          {check.action.label}
        </button>
      )}
    </div>
  );
}
