/** Stands in for a view that is not part of the page yet. */
export function Placeholder({ name }: { name: string }) {
  return (
    <div className="placeholder-view" data-view={name}>
      {name}
    </div>
  );
}
