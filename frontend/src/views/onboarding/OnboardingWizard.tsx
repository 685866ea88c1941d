import { useState, type ReactElement } from 'react';
import { useUiStore } from '../../stores/ui';
import { useSettingsWriter } from '../../stores/settingsWriter';
import { classNames } from '../../lib/classNames';
import { CustomServiceStep } from './CustomServiceStep';
import { MicrophoneAndHotkeysStep } from './MicrophoneAndHotkeysStep';
import { SignInStep } from './SignInStep';
import { TryItStep } from './TryItStep';
import { WelcomeStep } from './WelcomeStep';
import { WIZARD_STEP_COUNT, WizardStepDots } from './WizardChrome';

/**
 * The first run: welcome, microphone and hotkeys, sign-in, own credentials, and trying the
 * modes. Every choice is saved at once; finishing records that the first run is done.
 */
export function OnboardingWizard(): ReactElement {
  const [step, setStep] = useState(1);
  const { write } = useSettingsWriter();
  const next = () => setStep((current) => Math.min(WIZARD_STEP_COUNT, current + 1));
  const back = () => setStep((current) => Math.max(1, current - 1));

  const finish = async () => {
    try {
      await write((current) => ({ general: { ...current.general, onboardingCompleted: true } }));
    } catch (error) {
      console.error('[onboarding] saving the finished first run failed:', error);
    }
    useUiStore.getState().setActiveView('main');
  };

  return (
    <div
      data-testid="onboarding"
      data-step={step}
      className="flex h-full w-full items-center justify-center overflow-y-auto bg-neutral-100 p-6 text-neutral-900 dark:bg-[#111114] dark:text-white"
    >
      <div
        className={classNames(
          'w-full rounded-[14px] bg-white p-8 shadow-2xl dark:bg-ink-raised',
          step === WIZARD_STEP_COUNT ? 'max-w-[672px]' : 'max-w-[448px]',
        )}
      >
        <WizardStepDots current={step} />
        {step === 1 && <WelcomeStep onNext={next} />}
        {step === 2 && <MicrophoneAndHotkeysStep onNext={next} onBack={back} />}
        {step === 3 && <SignInStep onNext={next} onBack={back} />}
        {step === 4 && <CustomServiceStep onNext={next} onBack={back} />}
        {step === 5 && <TryItStep onFinish={() => void finish()} onBack={back} />}
      </div>
    </div>
  );
}
