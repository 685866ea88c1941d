// Times of Feishu messages, in the user's local time zone. The hour cycle is fixed at 0–23:
// a plain "24-hour" switch lets some engines write midnight as "24:05".

/** Time of day of a message caption: "HH:mm". */
export function captionTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

/** Date and time of an inbox card: numeric month and day, "HH:mm". */
export function cardTime(timestamp: number): string {
  return new Date(timestamp).toLocaleString('zh-CN', {
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
}

/** First character of a name, for its round badge (a whole character, not half a pair). */
export function initialOf(name: string): string {
  return Array.from(name)[0] ?? '';
}
