// Whether push-to-talk and typing reach only the X11 applications of this desktop (a
// Wayland desktop the program runs on through XWayland): asked once at mount, as the
// desktop does not change while the program runs.
import { useEffect, useState } from "react";
import { call } from "../commands";

export function useDesktopWarning(): boolean {
  const [x11Only, setX11Only] = useState(false);
  useEffect(() => {
    let mounted = true;
    call("is_x11_only_desktop")
      .then((answer) => {
        if (mounted) setX11Only(answer === true);
      })
      .catch(() => {
        // No answer, no warning: the log says it all the same.
      });
    return () => {
      mounted = false;
    };
  }, []);
  return x11Only;
}
