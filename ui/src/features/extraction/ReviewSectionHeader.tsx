/** A review section's title with its count and a hint. */
export function ReviewSectionHeader({ title, count, hint }: { title: string; count: number; hint: string }) {
  return (
    <div className="review-header">
      <h3 className="review-header-title">
        {title}
        <span className="review-badge">{count}</span>
      </h3>
      <div className="muted text-sm">{hint}</div>
    </div>
  );
}
