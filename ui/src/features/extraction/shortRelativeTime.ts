/** "just now", "{m}m ago", "{h}h ago" or "{d}d ago" since the time text; a text that is no time as it is. */
export function shortRelativeTime(text: string, now: number = Date.now()): string {
  const then = Date.parse(text);
  if (Number.isNaN(then)) return text;
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  if (seconds < 60) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
