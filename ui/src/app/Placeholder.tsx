/** Stands in for a view that is not part of the page yet. */
export function Placeholder({ name, bar = false }: { name: string; bar?: boolean }) {
  return (
    <div className={bar ? "placeholder-view placeholder-bar" : "placeholder-view"} data-view={name}>
      {name}
    </div>
  );
}

/** Stands in for a view that shows nothing until it has something to say (the news banner). */
export function QuietPlaceholder({ name }: { name: string }) {
  return <div data-view={name} hidden />;
}
