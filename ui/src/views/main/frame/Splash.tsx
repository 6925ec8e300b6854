// The splash: a dark layer over the whole window with the banner, shown at start and whenever the main
// window comes back from hiding. It appears at once and fades out.
import { AnimatePresence, motion } from "motion/react";
import banner from "../../../assets/kivo-banner.png";
import { EASE_OUT } from "../../../lib/motion";
import { MAKER_WEBSITE } from "../links";

// Always dark, whatever the theme.
const LAYER_STYLE = {
  colorScheme: "dark",
  color: "#ab9ba8",
  backgroundColor: "#1c141f",
  backgroundImage:
    "radial-gradient(1100px 700px at 85% -20%, rgba(126,74,196,0.34), transparent 60%), " +
    "radial-gradient(900px 640px at -12% 115%, rgba(198,62,118,0.30), transparent 60%)",
} as const;

export function Splash({ shown }: { shown: boolean }) {
  return (
    <AnimatePresence>
      {shown && (
        <motion.div
          key="splash"
          data-testid="splash"
          className="fixed inset-0 z-[100] flex flex-col items-center justify-center gap-[36px]"
          style={LAYER_STYLE}
          exit={{ opacity: 0, transition: { duration: 0.5, ease: "easeInOut" } }}
        >
          <motion.img
            src={banner}
            alt="kivo — knows it. does it. kivo."
            draggable={false}
            className="w-[66vw] max-w-[440px] select-none"
            initial={{ opacity: 0, y: 10, scale: 0.98 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            transition={{ duration: 0.6, ease: EASE_OUT }}
          />
          <motion.a
            href={MAKER_WEBSITE}
            target="_blank"
            rel="noreferrer"
            className="text-[13px] font-medium tracking-[0.18em] opacity-80 hover:opacity-100"
            initial={{ opacity: 0 }}
            animate={{ opacity: 0.8 }}
            transition={{ duration: 0.5, delay: 0.35 }}
          >
            by Vandrel Technologies
          </motion.a>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
