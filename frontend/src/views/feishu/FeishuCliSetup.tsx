import { useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { CheckCircle2, Loader2 } from 'lucide-react';
import { failureText, fetchLarkAuthStatus, type LarkAuthStatus } from './larkAuth';
import { TerminalView } from './TerminalView';

/** How often the page asks whether the sign-in has shown up. */
export const DETECTION_PERIOD_MS = 3000;
/** How long the success view stays before the assistant opens. */
export const SUCCESS_DELAY_MS = 600;

export const NOT_SIGNED_IN = '未检测到授权，请先完成第 1、2 步';

export interface FeishuCliSetupProps {
  onSetupComplete: () => void;
  /** Turns the automatic detection off (another application is being set up). */
  forceSetup?: boolean;
}

/**
 * The set-up of lark-cli: the two commands to type, a terminal to type them in, and the
 * wait for the user's sign-in, found by asking the native side (never by reading the
 * terminal).
 */
export function FeishuCliSetup({ onSetupComplete, forceSetup = false }: FeishuCliSetupProps): ReactElement {
  const [verifying, setVerifying] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState(false);
  const [lastStatus, setLastStatus] = useState<LarkAuthStatus | null>(null);
  const live = useRef(true);
  const succeeded = useRef(false);
  const timers = useRef<{ detection?: ReturnType<typeof setInterval>; complete?: ReturnType<typeof setTimeout> }>({});
  const completeRef = useRef(onSetupComplete);
  completeRef.current = onSetupComplete;

  // Once, whichever of the detection and the button sees the sign-in first.
  const signedIn = () => {
    if (succeeded.current) return;
    succeeded.current = true;
    clearInterval(timers.current.detection);
    setSuccess(true);
    timers.current.complete = setTimeout(() => completeRef.current(), SUCCESS_DELAY_MS);
  };
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;

  useEffect(() => {
    live.current = true;
    const owned = timers.current;
    if (!forceSetup) {
      owned.detection = setInterval(() => {
        fetchLarkAuthStatus().then(
          (status) => {
            if (!live.current) return;
            setLastStatus(status);
            if (status.logged_in) signedInRef.current();
          },
          // The next tick asks again.
          () => undefined,
        );
      }, DETECTION_PERIOD_MS);
    }
    return () => {
      live.current = false;
      clearInterval(owned.detection);
      clearTimeout(owned.complete);
    };
  }, [forceSetup]);

  const verify = async () => {
    setVerifying(true);
    setError('');
    try {
      const status = await fetchLarkAuthStatus();
      if (!live.current) return;
      setLastStatus(status);
      if (status.logged_in) signedIn();
      else setError(NOT_SIGNED_IN);
    } catch (failure) {
      if (live.current) setError(failureText(failure));
    } finally {
      if (live.current) setVerifying(false);
    }
  };

  if (success) {
    return (
      <div data-testid="setup-success" className="flex h-full flex-col items-center justify-center gap-2">
        <CheckCircle2 size={35} className="text-emerald-500" aria-hidden />
        <div className="text-[16px] font-semibold">授权成功</div>
        <div className="text-[12px] text-neutral-500 dark:text-white/50">正在进入飞书助手…</div>
      </div>
    );
  }

  return (
    <div data-testid="feishu-setup" className="flex h-full flex-col">
      <div className="flex shrink-0 justify-between gap-4 border-b border-black/[0.06] px-[17.5px] py-[10.5px] dark:border-white/[0.06]">
        <div className="flex min-w-0 flex-col gap-2">
          <div className="text-[12px] font-semibold text-neutral-600 dark:text-white/70">
            在下方窗口依次输入下面的命令并按照指引操作(enter键为确认)
          </div>
          <SetupStep n={1} label="初始化应用凭证（按提示输入 App ID 和 App Secret）">
            lark-cli config init
          </SetupStep>
          <SetupStep n={2} label="登录授权（申请消息发送权限，至少授权通讯录和消息权限，确认后选择全部权限即可）">
            lark-cli auth login
          </SetupStep>
          {lastStatus !== null && <StatusLine status={lastStatus} />}
        </div>
        <div className="mt-[17.5px] flex shrink-0 flex-col items-end gap-1.5">
          <button
            type="button"
            disabled={verifying}
            onClick={() => void verify()}
            className="flex items-center gap-1.5 rounded-[10.5px] bg-indigo-500 px-3 py-1.5 text-[12px] font-medium text-white hover:bg-indigo-600 disabled:opacity-60"
          >
            {verifying ? <Loader2 size={13} className="animate-spin" aria-hidden /> : <CheckCircle2 size={13} aria-hidden />}
            已完成，验证授权
          </button>
          {error !== '' && (
            <div data-testid="setup-error" className="max-w-[280px] text-right text-[11px] break-words text-red-500">
              {error}
            </div>
          )}
        </div>
      </div>
      <TerminalView className="min-h-0 flex-1 overflow-hidden bg-[#0d0d11] p-2" />
    </div>
  );
}

function StatusLine({ status }: { status: LarkAuthStatus }): ReactElement {
  return (
    <div data-testid="setup-status" className="w-fit rounded-[7px] bg-black/[0.04] px-2 py-1 font-mono text-[11px] dark:bg-white/[0.05]">
      <span className="text-neutral-400 dark:text-white/40">cli: </span>
      <span>{status.cli ? status.cli : '未找到'}</span>{' '}
      <span className="text-neutral-400 dark:text-white/40">| identity: </span>
      {status.logged_in ? (
        <span className="text-emerald-600 dark:text-emerald-400">user ✓</span>
      ) : (
        <span className="text-amber-600 dark:text-amber-400">bot（未完成授权）</span>
      )}
    </div>
  );
}

export interface SetupStepProps {
  n: number;
  label: string;
  children: ReactNode;
}

/** One numbered step: what it does, over the command to type. */
export function SetupStep({ n, label, children }: SetupStepProps): ReactElement {
  return (
    <div className="flex items-baseline gap-2">
      <span className="flex size-[14px] shrink-0 translate-y-[2px] items-center justify-center rounded-full bg-indigo-500 text-[10px] font-bold text-white">
        {n}
      </span>
      <div className="flex min-w-0 flex-col gap-1">
        <span className="text-[11px] text-neutral-500 dark:text-white/50">{label}</span>
        <code className="w-fit rounded-[5px] bg-black/[0.04] px-1.5 py-0.5 font-mono text-[12px] dark:bg-white/[0.06]">{children}</code>
      </div>
    </div>
  );
}
