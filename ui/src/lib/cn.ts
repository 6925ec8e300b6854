import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names, drops empty and false parts, and lets a later utility class win over a conflicting
// earlier one ("px-2 px-4" -> "px-4").
export function cn(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
