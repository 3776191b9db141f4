export default function Overlay() {
  return (
    <div className="flex h-12 items-center rounded-xl bg-slate-900/80 px-4 text-sm text-white">
      Quorvel
    </div>
  );
}
