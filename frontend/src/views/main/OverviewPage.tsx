import type { ReactElement } from 'react';
import { ArrowRight, Clock, Hourglass, MessageSquare, Mic, Zap, type LucideIcon } from 'lucide-react';
import { triggerChatMode } from '../../bridge/commands';
import { formatHotkey } from '../../hotkey/hotkeyStrings';
import { useConfigStore } from '../../stores/config';
import { formatCharCount, formatDictationSpeed, formatDictationTime, formatTimeSaved, type Figure } from './overviewFigures';
import { ReadinessPanel } from './ReadinessPanel';

/** A hotkey as the user reads it, or "未设置" when there is none. */
export function hotkeyText(hotkey: string): string {
  return hotkey.trim() === '' ? '未设置' : formatHotkey(hotkey);
}

function openAssistant(): void {
  triggerChatMode().catch((error: unknown) => console.error('Failed to trigger chat mode', error));
}

/** The home page: readiness, a greeting, the two core features and the usage figures. */
export function OverviewPage({ onOpenGuide, onOpenSettings }: { onOpenGuide: () => void; onOpenSettings: () => void }): ReactElement {
  const config = useConfigStore((state) => state.config);
  return (
    <div data-testid="overview-page" className="flex flex-col gap-8">
      <ReadinessPanel onOpenSettings={onOpenSettings} />

      <div className="flex items-start justify-between gap-6">
        <div>
          <h1 className="text-[28px] font-bold tracking-tight">Hi，欢迎使用 murmo</h1>
          <p className="mt-1 max-w-[392px] text-[14px] text-neutral-500 dark:text-white/50">
            您的桌面 AI 语音中枢。随时随地通过语音输入文字、唤起助手。
          </p>
        </div>
        <button
          type="button"
          onClick={onOpenGuide}
          className="flex shrink-0 items-center gap-1.5 rounded-lg border border-black/10 px-3 py-1.5 text-[12px] font-medium hover:bg-black/[0.03] dark:border-white/15 dark:hover:bg-white/[0.06]"
        >
          使用指南
          <ArrowRight size={13} aria-hidden />
        </button>
      </div>

      <section>
        <SectionHeading text="核心功能" />
        <div className="grid grid-cols-2 gap-4">
          <FeatureCard
            icon={Mic}
            label="语音输入"
            shortcut={hotkeyText(config.hotkey.toggle)}
            description="长按快捷键说话，松手即刻转化为文字，无缝注入光标位置。"
          />
          <FeatureCard
            icon={MessageSquare}
            label="语音助手"
            shortcut={hotkeyText(config.hotkey.toggleChat)}
            description="随时唤起的 AI 助手，用语音下达指令，获得即时智能回应。"
            onClick={openAssistant}
          />
        </div>
      </section>

      <section>
        <SectionHeading text="使用统计" />
        <div className="grid grid-cols-2 gap-3">
          <StatCard icon={Clock} figure={formatDictationTime(config)} label="总口述时间" />
          <StatCard icon={Mic} figure={formatCharCount(config)} label="口述字数" />
          <StatCard icon={Hourglass} figure={formatTimeSaved(config)} label="节省时间" />
          <StatCard icon={Zap} figure={formatDictationSpeed(config)} label="平均口述速度" />
        </div>
      </section>
    </div>
  );
}

export function SectionHeading({ text }: { text: string }): ReactElement {
  return (
    <div className="mb-3 flex items-center gap-3">
      <span className="text-[11px] font-semibold tracking-[0.1em] text-neutral-400 uppercase dark:text-white/40">{text}</span>
      <span className="h-px flex-1 bg-black/[0.06] dark:bg-white/[0.08]" />
    </div>
  );
}

function FeatureCard({
  icon: Icon,
  label,
  shortcut,
  description,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  shortcut: string;
  description: string;
  onClick?: () => void;
}): ReactElement {
  const body = (
    <>
      <div className="flex items-center justify-between">
        <span className="flex size-9 items-center justify-center rounded-[10.5px] bg-indigo-500/10">
          <Icon size={18} className="text-indigo-500 dark:text-indigo-400" aria-hidden />
        </span>
        <kbd className="rounded-md border border-black/10 bg-black/[0.03] px-1.5 py-0.5 font-mono text-[11px] text-neutral-600 dark:border-white/10 dark:bg-white/[0.05] dark:text-white/70">
          {shortcut}
        </kbd>
      </div>
      <div className="mt-3 text-[14px] font-semibold">{label}</div>
      <div className="mt-1 text-[12px] text-neutral-500 dark:text-white/50">{description}</div>
    </>
  );
  const look =
    'block w-full rounded-[14px] border border-black/[0.06] bg-white/60 p-5 text-left transition-colors hover:border-indigo-500/40 hover:bg-indigo-500/[0.04] dark:border-white/[0.06] dark:bg-white/[0.03]';
  if (!onClick) return <div data-testid="feature-card" className={look}>{body}</div>;
  return (
    <button type="button" data-testid="feature-card" onClick={onClick} className={`${look} cursor-pointer`}>
      {body}
    </button>
  );
}

function StatCard({ icon: Icon, figure, label }: { icon: LucideIcon; figure: Figure; label: string }): ReactElement {
  return (
    <div data-testid="stat-card" className="rounded-[14px] border border-black/[0.06] bg-white/60 p-4 dark:border-white/[0.06] dark:bg-white/[0.03]">
      <Icon size={15} className="text-indigo-500 dark:text-indigo-400" aria-hidden />
      <div className="mt-2 flex items-baseline gap-1">
        <span className="text-[22px] font-bold">{figure.value}</span>
        {figure.unit !== '' && <span className="text-[12px] text-neutral-500 dark:text-white/50">{figure.unit}</span>}
      </div>
      <div className="text-[12px] text-neutral-500 dark:text-white/50">{label}</div>
    </div>
  );
}
