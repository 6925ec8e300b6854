// Stands in for a view until it is built: shows the view's name.
export function ViewName({ name }: { name: string }) {
  return (
    <div className="flex h-full items-center justify-center">
      <span data-testid="view-name" className="text-[14px] font-semibold text-foreground">
        {name}
      </span>
    </div>
  );
}
