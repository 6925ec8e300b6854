// The prompt ideas offered on the home screen, two at a time.
import {
  Archive,
  Calendar,
  CloudSun,
  Copy,
  Cpu,
  FileArchive,
  FileSearch,
  FolderTree,
  HardDrive,
  Headphones,
  ListTodo,
  Music,
  Sheet,
  Trash2,
  FolderArchive,
  type LucideIcon,
} from "lucide-react";

export interface PromptIdea {
  text: string;
  icon: LucideIcon;
}

export const PROMPT_IDEAS: readonly PromptIdea[] = [
  { text: "Organize my Downloads folder by file type", icon: FolderTree },
  { text: "Find what's taking up the most disk space", icon: HardDrive },
  { text: "Open Chrome and play lofi beats on YouTube", icon: Music },
  { text: "Find and delete duplicate files in Pictures", icon: Copy },
  { text: "Extract every zip file sitting in Downloads", icon: FileArchive },
  { text: "Zip up my old project folders into one archive", icon: Archive },
  { text: "Rename all my screenshots by date taken", icon: Calendar },
  { text: "Summarize the numbers in my latest Excel sheet", icon: Sheet },
  { text: "Check which apps are eating the most memory", icon: Cpu },
  { text: "Find every PDF I downloaded this month", icon: FileSearch },
  { text: "Open Chrome and check today's weather", icon: CloudSun },
  { text: "Open YouTube and queue up some focus music", icon: Headphones },
  { text: "Search my project folder for leftover TODOs", icon: ListTodo },
  { text: "Back up my Documents folder into a zip", icon: FolderArchive },
  { text: "Clear out temp files slowing my system down", icon: Trash2 },
];

// Two different ideas, picked at random.
export function pickIdeas(random: () => number = Math.random): [PromptIdea, PromptIdea] {
  const n = PROMPT_IDEAS.length;
  const first = Math.min(n - 1, Math.floor(random() * n));
  const second = (first + 1 + Math.min(n - 2, Math.floor(random() * (n - 1)))) % n;
  return [PROMPT_IDEAS[first], PROMPT_IDEAS[second]];
}
