import { useEffect, useState, type ReactElement } from 'react';
import { Mic, Trash2 } from 'lucide-react';
import { appVersion } from '../../bridge/commands';

/** Data management. The button has no action yet: nothing deletes the caches it names. */
export function PrivacyPage(): ReactElement {
  return (
    <section>
      <div className="mb-2.5 text-[13px] text-neutral-500 dark:text-white/50">数据管理</div>
      <button
        type="button"
        className="flex w-full items-center justify-between rounded-[10.5px] border border-red-500/20 bg-red-500/10 px-4 py-3 text-left hover:bg-red-500/15"
      >
        <span>
          <span className="block text-[13px] text-red-500">清除所有历史与缓存</span>
          <span className="block text-[11px] text-red-500/50">删除临时音频文件和转写日志</span>
        </span>
        <Trash2 size={16} className="text-red-500" aria-hidden />
      </button>
    </section>
  );
}

/** The product, its tagline and the version of the running program. Updates have no action yet. */
export function AboutPage(): ReactElement {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let current = true;
    appVersion().then(
      (answer) => {
        if (current) setVersion(answer);
      },
      (error: unknown) => console.error('[settings] failed to read the version:', error),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <div className="flex flex-col items-center gap-3.5 py-7">
      <div className="flex size-14 items-center justify-center rounded-[14px] bg-gradient-to-br from-indigo-500 to-purple-500 shadow-[0_8px_24px_rgb(99_102_241/0.35)]">
        <Mic size={28} className="text-white" aria-hidden />
      </div>
      <div className="text-center">
        <div className="text-[17.5px] font-bold">murmo</div>
        <div className="text-[13px] text-neutral-500 dark:text-white/50">说话自然，输出专业。</div>
      </div>
      <span data-testid="version-label" className="rounded-md border border-black/10 px-2 py-0.5 font-mono text-[11px] dark:border-white/10">
        {`版本 ${version}`.trim()}
      </span>
      <button
        type="button"
        className="rounded-lg border border-black/10 bg-black/[0.02] px-4 py-1.5 text-[13px] hover:bg-black/[0.05] dark:border-white/10 dark:bg-white/[0.03] dark:hover:bg-white/[0.07]"
      >
        检查更新
      </button>
    </div>
  );
}
