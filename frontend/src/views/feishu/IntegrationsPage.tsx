import { useCallback, useEffect, useState, type ReactElement, type ReactNode } from 'react';
import { ArrowRight, Download, Loader2, Trash2 } from 'lucide-react';
import {
  feishuInstallLarkCli,
  feishuLarkCliStatus,
  feishuOpenWindow,
  feishuUninstallLarkCli,
} from '../../bridge/commands';
import { subscribe } from '../../bridge/ipc';
import type { InstallStatus } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { failureText } from './larkAuth';

export type CardState =
  | { kind: 'loading' }
  | { kind: 'not-installed' }
  | { kind: 'installed-managed'; version: string | null }
  | { kind: 'installed-system'; path: string; version: string | null }
  | { kind: 'installing'; stage: string }
  | { kind: 'error'; message: string };

export function cliStatusToCardState(status: InstallStatus): CardState {
  if (!status.installed) return { kind: 'not-installed' };
  if (status.managed) return { kind: 'installed-managed', version: status.version };
  return { kind: 'installed-system', path: status.path ?? '', version: status.version };
}

const STAGE_LABELS: Readonly<Record<string, string>> = {
  downloading: '下载中…',
  extracting: '解压中…',
  'configuring-path': '配置 PATH…',
};

/** The label of an installation stage; a stage the card does not know shows as it is. */
export function stageLabel(stage: string): string {
  return Object.prototype.hasOwnProperty.call(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : stage;
}

/** The main window's page of outside services: here the one Feishu card. */
export function IntegrationsPage(): ReactElement {
  const [state, setState] = useState<CardState>({ kind: 'loading' });

  const refresh = useCallback(() => {
    feishuLarkCliStatus().then(
      (status) => setState(cliStatusToCardState(status)),
      (error: unknown) => setState({ kind: 'error', message: failureText(error) }),
    );
  }, []);

  useEffect(() => {
    refresh();
    return subscribe<{ stage?: unknown }>('feishu:install-status', (payload) => {
      const stage = typeof payload?.stage === 'string' ? payload.stage : '';
      if (stage === 'done') refresh();
      else setState({ kind: 'installing', stage });
    });
  }, [refresh]);

  const install = () => {
    setState({ kind: 'installing', stage: 'downloading' });
    // On success the stage events, ending with "done", lead the card on.
    feishuInstallLarkCli().catch((error: unknown) => setState({ kind: 'error', message: failureText(error) }));
  };
  const uninstall = () => {
    feishuUninstallLarkCli().then(refresh, (error: unknown) => setState({ kind: 'error', message: failureText(error) }));
  };
  const open = () => {
    feishuOpenWindow().catch((error: unknown) => console.error('Failed to open feishu window', error));
  };

  return (
    <div data-testid="integrations-page" className="flex flex-col gap-6">
      <div>
        <h1 className="text-[24px] font-bold tracking-tight">集成</h1>
        <p className="mt-1 text-[13px] text-neutral-500 dark:text-white/50">连接外部服务，扩展 murmo 的能力</p>
      </div>
      <div className="grid grid-cols-2 gap-[14px]">
        <IntegrationCard
          icon="💬"
          name="飞书"
          description="监听消息，AI 生成回复草稿，批量确认发送"
          state={state}
          onInstall={install}
          onUninstall={uninstall}
          onOpen={open}
          onRetry={refresh}
        />
      </div>
    </div>
  );
}

export interface IntegrationCardProps {
  icon: string;
  name: string;
  description: string;
  state: CardState;
  onInstall: () => void;
  onUninstall: () => void;
  onOpen: () => void;
  onRetry: () => void;
}

const BADGES: Record<CardState['kind'], { text: string; look: string }> = {
  loading: { text: '...', look: 'bg-neutral-500/10 text-neutral-500 dark:text-white/50' },
  'not-installed': { text: '未安装', look: 'bg-amber-500/15 text-amber-600 dark:text-amber-400' },
  'installed-managed': { text: '可用', look: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400' },
  'installed-system': { text: '可用（系统）', look: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400' },
  installing: { text: '安装中', look: 'bg-indigo-500/15 text-indigo-600 dark:text-indigo-300' },
  error: { text: '出错', look: 'bg-red-500/15 text-red-600 dark:text-red-400' },
};

function cardNote(state: CardState): string | null {
  if (state.kind === 'installed-system') return '已检测到系统安装的 lark-cli，murmo 直接使用它';
  if (state.kind === 'installed-managed' && state.version) return `${state.version} · 已添加到 PATH（重启终端生效）`;
  return null;
}

/** One outside service: its badge, what it does, and the actions its state allows. */
export function IntegrationCard({ icon, name, description, state, onInstall, onUninstall, onOpen, onRetry }: IntegrationCardProps): ReactElement {
  const badge = BADGES[state.kind];
  const note = cardNote(state);
  return (
    <div
      data-testid="integration-card"
      data-state={state.kind}
      className="flex flex-col gap-[14px] rounded-[14px] border border-black/[0.08] bg-black/[0.02] p-[17.5px] transition-colors hover:border-indigo-500/30 hover:bg-indigo-500/[0.04] dark:border-white/[0.08] dark:bg-white/[0.03] dark:hover:border-indigo-400/30 dark:hover:bg-indigo-500/[0.06]"
    >
      <div className="flex items-center justify-between">
        <span className="flex size-[35px] items-center justify-center rounded-[10.5px] border border-black/[0.08] bg-white text-[18px] dark:border-white/10">
          {icon}
        </span>
        <span data-testid="card-badge" className={classNames('rounded-full px-2 py-0.5 text-[11px] font-medium', badge.look)}>
          {badge.text}
        </span>
      </div>
      <div className="flex flex-col gap-1">
        <div className="text-[14px] font-semibold">{name}</div>
        <div className="text-[12px] text-neutral-500 dark:text-white/50">{description}</div>
        {note !== null && (
          <div data-testid="card-note" className="text-[11px] text-neutral-400 dark:text-white/40">
            {note}
          </div>
        )}
        {state.kind === 'error' && (
          <div data-testid="card-error" className="text-[11px] break-words text-red-500 dark:text-red-400">
            {state.message}
          </div>
        )}
      </div>
      <div className="mt-auto flex gap-2">
        <CardActions state={state} onInstall={onInstall} onUninstall={onUninstall} onOpen={onOpen} onRetry={onRetry} />
      </div>
    </div>
  );
}

const WIDE = 'flex h-[31.5px] flex-1 items-center justify-center gap-1.5 rounded-[10.5px] text-[12px] font-medium transition-colors';
const INDIGO = 'bg-indigo-500 text-white hover:bg-indigo-600';

function CardActions({ state, onInstall, onUninstall, onOpen, onRetry }: Omit<IntegrationCardProps, 'icon' | 'name' | 'description'>): ReactNode {
  const openButton = (
    <button type="button" onClick={onOpen} className={classNames(WIDE, INDIGO)}>
      打开
      <ArrowRight size={13} aria-hidden />
    </button>
  );
  switch (state.kind) {
    case 'loading':
      return (
        <button type="button" disabled className={classNames(WIDE, 'bg-neutral-500/10 text-neutral-500 dark:text-white/50')}>
          <Loader2 size={13} className="animate-spin" aria-hidden />
          检查中…
        </button>
      );
    case 'not-installed':
      return (
        <button type="button" onClick={onInstall} className={classNames(WIDE, INDIGO)}>
          <Download size={13} aria-hidden />
          安装 lark-cli
        </button>
      );
    case 'installing':
      return (
        <button type="button" disabled className={classNames(WIDE, 'bg-indigo-500 text-white opacity-60')}>
          <Loader2 size={13} className="animate-spin" aria-hidden />
          {stageLabel(state.stage)}
        </button>
      );
    case 'installed-managed':
      return (
        <>
          <button
            type="button"
            onClick={onUninstall}
            title="卸载 lark-cli"
            className="flex h-[31.5px] items-center gap-1 rounded-[10.5px] border border-black/[0.08] px-3 text-[12px] text-neutral-500 transition-colors hover:border-red-500/40 hover:text-red-500 dark:border-white/10 dark:text-white/50 dark:hover:text-red-400"
          >
            <Trash2 size={13} aria-hidden />
            卸载
          </button>
          {openButton}
        </>
      );
    case 'installed-system':
      return openButton;
    case 'error':
      return (
        <button
          type="button"
          onClick={onRetry}
          className={classNames(WIDE, 'border border-red-500/50 text-red-500 hover:bg-red-500/10 dark:text-red-400')}
        >
          重试
        </button>
      );
  }
}
