import { useEffect, useRef, useState, type KeyboardEvent, type ReactElement } from 'react';
import { Briefcase, Heart, Plus, X } from 'lucide-react';
import type { AppConfig, UserProfileConfig } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useFieldDraft, useSettingsWriter } from '../../stores/settingsWriter';
import { AccountSettings } from './AccountSettings';

export const OCCUPATION_PRESETS = ['程序员', '产品经理', '设计师', '教师', '学生', '律师', '医生', '记者', '研究员', '自由职业'];
export const INTEREST_PRESETS = ['编程', '阅读', '音乐', '运动', '旅行', '游戏', '摄影', '写作', '烹饪', '绘画'];

/** The stored profile, or an empty one when the section is missing. */
export function profileOf(config: Pick<AppConfig, 'profile'> | { profile?: Partial<UserProfileConfig> }): UserProfileConfig {
  const profile = config.profile ?? {};
  return { occupation: profile.occupation ?? '', interests: profile.interests ?? [], bio: profile.bio ?? '' };
}

export function isCustomOccupation(occupation: string): boolean {
  return occupation !== '' && !OCCUPATION_PRESETS.includes(occupation);
}

const logFailure = (error: unknown) => console.error('[profile] settings write failed:', error);

/** The account and what the language model may know of the user: occupation and interests. */
export function ProfilePage(): ReactElement {
  return (
    <div data-testid="profile-page" className="flex flex-col gap-8">
      <div>
        <h1 className="text-[24px] font-bold tracking-tight">账号与个性化</h1>
        <p className="mt-1 text-[12px] text-neutral-500 dark:text-white/50">管理账号登录，设置画像帮助 AI 提供个性化服务</p>
      </div>
      <AccountSettings />
      <hr className="border-black/[0.06] dark:border-white/[0.08]" />
      <OccupationBlock />
      <InterestsBlock />
    </div>
  );
}

/** Each change writes the whole profile, built at its turn, with one field changed. */
function useProfileWriter() {
  const { config, isLoaded, write } = useSettingsWriter();
  const change = (edit: (profile: UserProfileConfig) => UserProfileConfig | null) =>
    write((current) => {
      const next = edit(profileOf(current));
      return next === null ? null : { profile: next };
    });
  return { profile: profileOf(config), isLoaded, change };
}

function chipLook(highlighted: boolean): string {
  return classNames(
    'rounded-full border px-3 py-1 text-[12px] transition-colors disabled:opacity-50',
    highlighted
      ? 'border-indigo-500/60 bg-indigo-500/10 text-indigo-600 dark:text-indigo-300'
      : 'border-black/10 text-neutral-600 hover:bg-black/[0.03] dark:border-white/15 dark:text-white/70 dark:hover:bg-white/[0.06]',
  );
}

const fieldLook =
  'rounded-lg border border-black/10 bg-white/70 px-3 py-1.5 text-[12px] outline-none focus:border-indigo-500/60 dark:border-white/15 dark:bg-white/[0.04] disabled:opacity-50';

function BlockLabel({ icon, text }: { icon: ReactElement; text: string }): ReactElement {
  return (
    <div className="mb-3 flex items-center gap-1.5 text-[13px] font-medium">
      {icon}
      {text}
    </div>
  );
}

function OccupationBlock(): ReactElement {
  const { profile, isLoaded, change } = useProfileWriter();
  const [pendingCustom, setPendingCustom] = useState('');
  const custom = isCustomOccupation(profile.occupation);
  const setOccupation = (occupation: string) => change((current) => ({ ...current, occupation }));

  const chooseCustom = () => {
    setPendingCustom(profile.occupation);
    setOccupation('').catch(logFailure);
  };
  const commitPending = () => {
    const text = pendingCustom.trim();
    if (text !== '') setOccupation(text).catch(logFailure);
  };

  return (
    <section data-testid="occupation-block">
      <BlockLabel icon={<Briefcase size={14} aria-hidden />} text="职业" />
      <div className="flex flex-wrap gap-2">
        {OCCUPATION_PRESETS.map((preset) => (
          <button
            key={preset}
            type="button"
            disabled={!isLoaded}
            aria-pressed={profile.occupation === preset}
            onClick={() => setOccupation(preset).catch(logFailure)}
            className={chipLook(profile.occupation === preset)}
          >
            {preset}
          </button>
        ))}
        <button type="button" disabled={!isLoaded} aria-pressed={custom} onClick={chooseCustom} className={chipLook(custom)}>
          自定义…
        </button>
      </div>
      {custom && <CustomOccupationField stored={profile.occupation} write={setOccupation} disabled={!isLoaded} />}
      {!custom && profile.occupation === '' && pendingCustom !== '' && (
        <PendingOccupationField value={pendingCustom} onChange={setPendingCustom} onCommit={commitPending} disabled={!isLoaded} />
      )}
    </section>
  );
}

/** The occupation itself, written as typed on every change. */
function CustomOccupationField({
  stored,
  write,
  disabled,
}: {
  stored: string;
  write: (text: string) => Promise<void>;
  disabled: boolean;
}): ReactElement {
  const draft = useFieldDraft(stored, write);
  return (
    <input
      type="text"
      aria-label="自定义职业"
      placeholder="输入你的职业"
      disabled={disabled}
      {...draft}
      className={classNames(fieldLook, 'mt-3 w-64')}
    />
  );
}

/** The occupation being chosen after "自定义…": written, trimmed, when the field is left. */
function PendingOccupationField({
  value,
  onChange,
  onCommit,
  disabled,
}: {
  value: string;
  onChange: (text: string) => void;
  onCommit: () => void;
  disabled: boolean;
}): ReactElement {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <input
      ref={field}
      type="text"
      aria-label="自定义职业"
      placeholder="输入你的职业"
      value={value}
      disabled={disabled}
      onChange={(event) => onChange(event.target.value)}
      onBlur={onCommit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') onCommit();
      }}
      className={classNames(fieldLook, 'mt-3 w-64')}
    />
  );
}

function InterestsBlock(): ReactElement {
  const { profile, isLoaded, change } = useProfileWriter();
  const [typed, setTyped] = useState('');

  const add = (text: string) => {
    const interest = text.trim();
    if (interest === '') return;
    change((current) =>
      current.interests.includes(interest) ? null : { ...current, interests: [...current.interests, interest] },
    ).catch(logFailure);
  };
  const addTyped = () => {
    add(typed);
    setTyped('');
  };
  const remove = (interest: string) =>
    change((current) => ({ ...current, interests: current.interests.filter((entry) => entry !== interest) })).catch(logFailure);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    addTyped();
  };

  return (
    <section data-testid="interests-block">
      <BlockLabel icon={<Heart size={14} aria-hidden />} text="兴趣爱好" />
      {profile.interests.length > 0 && (
        <div className="mb-3 flex flex-wrap gap-2">
          {profile.interests.map((interest) => (
            <span
              key={interest}
              data-testid="interest-chip"
              className="flex items-center gap-1 rounded-full border border-indigo-500/40 bg-indigo-500/10 py-1 pr-1.5 pl-3 text-[12px] text-indigo-600 dark:text-indigo-300"
            >
              {interest}
              <button
                type="button"
                aria-label={`移除${interest}`}
                disabled={!isLoaded}
                onClick={() => remove(interest)}
                className="rounded-full p-0.5 hover:bg-indigo-500/15"
              >
                <X size={11} aria-hidden />
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="flex gap-2">
        <input
          type="text"
          aria-label="兴趣爱好"
          placeholder="输入兴趣爱好，回车添加"
          value={typed}
          disabled={!isLoaded}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={onKeyDown}
          className={classNames(fieldLook, 'w-64')}
        />
        <button
          type="button"
          disabled={!isLoaded || typed.trim() === ''}
          onClick={addTyped}
          className="flex items-center gap-1 rounded-lg bg-accent px-3 py-1.5 text-[12px] font-medium text-white hover:bg-accent/90 disabled:opacity-50"
        >
          <Plus size={13} aria-hidden />
          添加
        </button>
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        {INTEREST_PRESETS.filter((preset) => !profile.interests.includes(preset)).map((preset) => (
          <button
            key={preset}
            type="button"
            disabled={!isLoaded}
            onClick={() => add(preset)}
            className="rounded-full border border-dashed border-black/15 px-3 py-1 text-[12px] text-neutral-500 hover:bg-black/[0.03] disabled:opacity-50 dark:border-white/20 dark:text-white/50 dark:hover:bg-white/[0.06]"
          >
            + {preset}
          </button>
        ))}
      </div>
    </section>
  );
}
