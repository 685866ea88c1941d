import { useState, type ReactElement } from 'react';
import type { UserSummary } from '../../bridge/types';
import { classNames } from '../../lib/classNames';

/** The name the user goes by: the nickname, else the user name. */
export function displayName(user: UserSummary): string {
  const nickname = (user.nickname ?? '').trim();
  return nickname !== '' ? (user.nickname as string) : user.username;
}

/** The first character of the display name, in upper case. */
export function initialOf(user: UserSummary): string {
  const first = Array.from(displayName(user))[0] ?? '';
  return first.toUpperCase();
}

/** The user's picture, or the initial on the product's gradient. */
export function Avatar({ user, sizeClass, textClass }: { user: UserSummary; sizeClass: string; textClass: string }): ReactElement {
  const [broken, setBroken] = useState(false);
  const url = user.avatarUrl ?? '';
  if (url !== '' && !broken) {
    return <img src={url} alt="" onError={() => setBroken(true)} className={classNames('rounded-full object-cover', sizeClass)} />;
  }
  return (
    <span
      data-testid="avatar-initial"
      className={classNames(
        'flex items-center justify-center rounded-full bg-gradient-to-br from-indigo-500 to-purple-500 font-semibold text-white',
        sizeClass,
        textClass,
      )}
    >
      {initialOf(user)}
    </span>
  );
}
