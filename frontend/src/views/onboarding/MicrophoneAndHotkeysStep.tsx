import type { ReactElement } from 'react';
import type { HotkeyConfig } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useAudioDevices } from '../../stores/audioDevices';
import { useSettingsWriter } from '../../stores/settingsWriter';
import { fieldLook } from '../settings/controls';
import { HotkeyField } from './HotkeyField';
import { useLevelTest } from './levelTest';
import { PrimaryButton, StepHeading, WizardNavBar } from './WizardChrome';

const HOTKEY_ROWS: ReadonlyArray<{ label: string; field: keyof HotkeyConfig }> = [
  { label: '语音输入', field: 'toggle' },
  { label: '翻译输入', field: 'toggleTranslate' },
  { label: 'daz', field: 'toggleChat' },
];

export function MicrophoneAndHotkeysStep({ onNext, onBack }: { onNext: () => void; onBack: () => void }): ReactElement {
  const { devices, selectedDeviceId, selectDevice } = useAudioDevices();
  const test = useLevelTest(selectedDeviceId);
  const { config, isLoaded, write } = useSettingsWriter();

  const choose = (id: string) => {
    test.stop();
    selectDevice(id).catch((error: unknown) => console.error('[onboarding] set_audio_device failed:', error));
  };
  const commitHotkey = (field: keyof HotkeyConfig, hotkey: string) => {
    write((current) => ({ hotkey: { ...current.hotkey, [field]: hotkey } })).catch((error: unknown) =>
      console.error('[onboarding] hotkey update failed:', error),
    );
  };

  return (
    <div>
      <StepHeading title="麦克风与快捷键" line="选择麦克风并测试音量，然后确认三种模式的快捷键（可稍后在设置中修改）。" />

      <div className="mb-2 text-[12px] font-semibold text-neutral-500 dark:text-white/50">麦克风</div>
      <select
        aria-label="麦克风"
        value={selectedDeviceId ?? ''}
        onChange={(event) => choose(event.target.value)}
        className={classNames(fieldLook, 'cursor-pointer py-2')}
      >
        <option value="">系统默认</option>
        {devices.map((device, index) => (
          <option key={`${device.id}-${index}`} value={device.id}>
            {device.name}
          </option>
        ))}
      </select>
      <div className="mt-3 flex items-center gap-3">
        <PrimaryButton tone={test.testing ? 'red' : 'blue'} onClick={test.testing ? test.stop : test.start}>
          {test.testing ? '停止测试' : '测试麦克风'}
        </PrimaryButton>
        <div className="h-2 flex-1 overflow-hidden rounded-full bg-neutral-200 dark:bg-white/10">
          <div
            data-testid="level-bar"
            className="h-full rounded-full bg-emerald-500 transition-[width] duration-75"
            style={{ width: `${Math.round(test.level * 100)}%` }}
          />
        </div>
      </div>
      {test.error && (
        <div role="alert" className="mt-2 text-[12px] text-red-500">
          {test.error}
        </div>
      )}

      <div className="mt-6 mb-2 text-[12px] font-semibold text-neutral-500 dark:text-white/50">快捷键</div>
      <div className="flex flex-col gap-2.5">
        {HOTKEY_ROWS.map((row) => (
          <HotkeyField
            key={row.field}
            label={row.label}
            value={config.hotkey[row.field]}
            disabled={!isLoaded}
            onCommit={(hotkey) => commitHotkey(row.field, hotkey)}
          />
        ))}
      </div>

      <WizardNavBar onBack={onBack} onNext={onNext} />
    </div>
  );
}
