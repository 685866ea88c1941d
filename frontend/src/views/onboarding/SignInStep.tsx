import { useEffect, type ReactElement } from 'react';
import { displayEmail, feishuSignInLabel, signInLabel, useAuthStore } from '../../stores/auth';
import { displayName } from '../main/Avatar';
import { StepHeading, WizardNavBar } from './WizardChrome';

const logFailure = (error: unknown) => console.error('[onboarding] sign-in failed:', error);

export function SignInStep({ onNext, onBack }: { onNext: () => void; onBack: () => void }): ReactElement {
  const status = useAuthStore((state) => state.status);
  const loading = useAuthStore((state) => state.loading);
  const error = useAuthStore((state) => state.error);
  const feishuAvailable = useAuthStore((state) => state.feishuAvailable);

  useEffect(() => {
    const auth = useAuthStore.getState();
    void auth.refresh();
    void auth.probeFeishu();
  }, []);

  const user = status?.isLoggedIn ? status.user : null;
  const email = user ? displayEmail(user.email) : '';
  return (
    <div>
      <StepHeading title="登录 orlenta 账号" line="登录后可同步配置与数据，并使用云端识别与 AI。此步可跳过，之后可在设置中登录。" />
      {error && (
        <div role="alert" className="mb-3 rounded-lg bg-red-500/10 px-3 py-2 text-[12px] text-red-600 dark:text-red-400">
          {error}
        </div>
      )}
      {user ? (
        <div className="rounded-lg bg-emerald-500/10 px-3 py-2.5 text-[13px] text-emerald-700 dark:text-emerald-300">
          已登录为 {displayName(user)}
          {email !== '' && `（${email}）`}
        </div>
      ) : (
        <div className="flex flex-col gap-2.5">
          <button
            type="button"
            disabled={loading}
            onClick={() => useAuthStore.getState().login().catch(logFailure)}
            className="w-full rounded-lg bg-blue-500 py-2.5 text-[13px] font-medium text-white hover:bg-blue-600 disabled:opacity-50"
          >
            {signInLabel(loading)}
          </button>
          {feishuAvailable && (
            <button
              type="button"
              disabled={loading}
              onClick={() => useAuthStore.getState().loginWithFeishu().catch(logFailure)}
              className="w-full rounded-lg border border-blue-500/60 py-2.5 text-[13px] font-medium text-blue-600 hover:bg-blue-500/5 disabled:opacity-50 dark:text-blue-400"
            >
              {feishuSignInLabel(loading)}
            </button>
          )}
        </div>
      )}
      <WizardNavBar onBack={onBack} onNext={onNext} showSkip onSkip={onNext} />
    </div>
  );
}
