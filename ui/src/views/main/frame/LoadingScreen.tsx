// Shown while the first answers (account, update status, settings) are outstanding.
import { LoaderCircle } from "lucide-react";

export function LoadingScreen() {
  return (
    <div className="flex h-full items-center justify-center" data-testid="loading-screen">
      <LoaderCircle size={22} className="animate-spin text-primary" aria-label="Loading" />
    </div>
  );
}
